// Fuzz target over the export document decoder: any text decodes or is refused, and a
// decoded document written out decodes again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/transfer.hpp"

using namespace wardlet::store;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = decodeExport(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) {
        check(!doc.error().message().empty());
        return 0;
    }
    check(decodeExport(wardlet::base::dumpJson(toJson(*doc), 2)).has_value());
    return 0;
}
