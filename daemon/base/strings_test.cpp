/*
 * Pins the exact output of splitTrimmed, quote and cutUTF8 for ordinary input and for the edges:
 * empty pieces, invalid bytes and cuts inside a character.
 */
#include "base/strings.hpp"

#include <gtest/gtest.h>

namespace wardlet::base {
namespace {

TEST(Strings, SplitTrimmedDropsEmptyPieces) {
    EXPECT_EQ(splitTrimmed(" 1.1.1.1:53 , ,9.9.9.9:53,", ','),
              (std::vector<std::string>{"1.1.1.1:53", "9.9.9.9:53"}));
    EXPECT_TRUE(splitTrimmed("", ',').empty());
    EXPECT_TRUE(splitTrimmed(" , ", ',').empty());
}

TEST(Strings, QuoteEscapesLikeErrorMessagesNeed) {
    EXPECT_EQ(quote("relay"), "\"relay\"");
    EXPECT_EQ(quote(" Server "), "\" Server \"");
    EXPECT_EQ(quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
    // FF starts no UTF-8 sequence and is escaped, while the valid two-byte character below passes
    // through unchanged.
    EXPECT_EQ(quote("\x01\xff"), "\"\\x01\\xff\"");
    EXPECT_EQ(quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

TEST(Strings, CutUTF8KeepsWholeCharacters) {
    struct Row {
        const char* name;
        std::string in;
        std::size_t max;
        std::string out;
    };
    // Cutting the four-byte character at 5 steps back from index 5 to its start at 2. Among the
    // stray bytes three steps from 4 reach index 1, still a continuation byte, so the cut stays at
    // 4.
    const Row rows[] = {
        {"short enough", "caf\xC3\xA9", 5, "caf\xC3\xA9"},
        {"inside a two-byte character", "caf\xC3\xA9", 4, "caf"},
        {"inside a four-byte one", "ab\xF0\x9F\x98\x80", 5, "ab"},
        {"after a whole one", "ab\xF0\x9F\x98\x80z", 6, "ab\xF0\x9F\x98\x80"},
        {"plain ASCII", "abcdef", 3, "abc"},
        {"stray continuation bytes are cut anywhere", "a\x80\x80\x80\x80\x80", 4, "a\x80\x80\x80"},
        {"nothing", "\xC3\xA9", 0, ""},
    };
    for (const auto& r : rows) EXPECT_EQ(cutUTF8(r.in, r.max), r.out) << r.name;
}

}  // namespace
}  // namespace wardlet::base
