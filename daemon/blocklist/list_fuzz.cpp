// Fuzz target over the streaming list parser. The first byte tells how many of the next
// bytes are chunk lengths (cycled; 0 feeds an empty chunk); the rest is the list. Fed in
// those chunks, the list must give the same names as parsed whole from a stream, and
// every name kept must be one a list may take.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>

#include "blocklist/parse.hpp"
#include "testing/fuzz_check.hpp"

using namespace wardlet::blocklist;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t cuts = std::min<std::size_t>(data[0] % 16, size - 1);
    std::string_view lengths(reinterpret_cast<const char*>(data) + 1, cuts);
    std::string_view text(reinterpret_cast<const char*>(data) + 1 + cuts, size - 1 - cuts);

    ListParser parser;
    std::size_t at = 0;
    for (std::size_t i = 0; at < text.size(); ++i) {
        // Lengths of only zeros would never get through the text: the rest goes at once.
        bool whole = lengths.empty() || i > text.size() + lengths.size();
        std::size_t n = whole ? text.size() : static_cast<unsigned char>(lengths[i % lengths.size()]);
        n = std::min(n, text.size() - at);
        if (!parser.Feed(text.substr(at, n))) {
            // Stopped for good: later bytes change nothing.
            wardlet::testing::fuzzCheck(!parser.Feed("example.org\n"));
            break;
        }
        at += n;
    }
    DomainSet chunked = parser.Finish();

    std::istringstream whole{std::string(text)};
    DomainSet once = Parse(whole);

    wardlet::testing::fuzzCheck(chunked.size() == once.size());
    chunked.forEach([&](std::string_view name) {
        wardlet::testing::fuzzCheck(listMayTake(name));
        wardlet::testing::fuzzCheck(once.contains(name));
    });
    return 0;
}
