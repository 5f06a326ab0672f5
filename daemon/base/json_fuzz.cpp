// Fuzz target over the JSON reader. The first byte picks the depth limit (0-79); the
// rest is the text. Both readers agree on what they accept, and an accepted value dumps
// to text that reads back as the same value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "testing/fuzz_check.hpp"

using namespace wardlet::base;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    int depth = data[0] % 80;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto plain = parseJson(text, depth);
    auto ordered = parseOrderedJson(text, depth);
    wardlet::testing::fuzzCheck(plain.has_value() == ordered.has_value());
    if (!plain) {
        wardlet::testing::fuzzCheck(!plain.error().message().empty());
        return 0;
    }
    auto again = parseJson(dumpJson(*plain), depth);
    wardlet::testing::fuzzCheck(again.has_value());
    // Invalid UTF-8 in strings is replaced on the way out, so only valid text compares.
    if (dumpJson(*plain) == plain->dump(-1, ' ', false, Json::error_handler_t::ignore)) wardlet::testing::fuzzCheck(*again == *plain);
    return 0;
}
