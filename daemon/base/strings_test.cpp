#include "base/strings.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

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

TEST(Json, DumpReplacesInvalidUtf8InsteadOfThrowing) {
    Json j = {{"domain", std::string("bad\xff.example")}};
    EXPECT_EQ(dumpJson(j), "{\"domain\":\"bad\xEF\xBF\xBD.example\"}");
}

TEST(Json, ParseReportsErrorsAsValues) {
    EXPECT_TRUE(parseJson("{\"a\":1}").has_value());
    auto bad = parseJson("{\"a\":");
    ASSERT_FALSE(bad.has_value());
    EXPECT_FALSE(bad.error().message().empty());
    EXPECT_FALSE(parseJson("").has_value());
}

TEST(Json, OrderedKeepsInsertionOrder) {
    OrderedJson j;
    j["time"] = 1;
    j["domain"] = 2;
    EXPECT_EQ(dumpJson(j), "{\"time\":1,\"domain\":2}");
}

}  // namespace
}  // namespace wardlet::base
