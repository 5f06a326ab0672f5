// Fuzz target over the export document decoder: any text decodes or is refused, and a
// decoded document written out decodes again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/transfer.hpp"
#include "testing/fuzz_check.hpp"

using namespace wardlet::store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = decodeExport(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) {
        wardlet::testing::fuzzCheck(!doc.error().message().empty());
        return 0;
    }
    wardlet::testing::fuzzCheck(decodeExport(wardlet::base::dumpJson(toJson(*doc), 2)).has_value());
    return 0;
}
