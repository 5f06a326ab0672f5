// Fuzz target over the sync bundle decoder: any text decodes or is refused, and a
// decoded bundle encodes to a document that decodes again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/sync.hpp"
#include "testing/fuzz_check.hpp"

using namespace wardlet::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bundle = decodeSyncBundle(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!bundle) {
        wardlet::testing::fuzzCheck(!bundle.error().message().empty());
        return 0;
    }
    wardlet::testing::fuzzCheck(decodeSyncBundle(encodeSyncBundle(*bundle)).has_value());
    return 0;
}
