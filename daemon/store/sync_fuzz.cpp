// Fuzz target over the sync bundle decoder: any text decodes or is refused, and a
// decoded bundle encodes to a document that decodes again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/sync.hpp"

using namespace wardlet::store;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bundle = decodeSyncBundle(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!bundle) {
        check(!bundle.error().message().empty());
        return 0;
    }
    check(decodeSyncBundle(encodeSyncBundle(*bundle)).has_value());
    return 0;
}
