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
    EXPECT_EQ(quote("\x01\xff"), "\"\\x01\\xff\"");
    EXPECT_EQ(quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

}  // namespace
}  // namespace wardlet::base
