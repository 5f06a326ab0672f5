#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wardlet::base {
namespace {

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

std::string nested(int levels, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    s += inner;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
}

TEST(Json, NestingDepth) {
    struct Case {
        const char* name;
        std::string text;
        int maxDepth;
        std::string error;  // empty: decodes
    };
    const std::string tooDeep = "parse error at byte 65: nested deeper than 64 levels";
    const Case cases[] = {
        {"arrays at the limit", nested(64, "[", "", "]"), kMaxJsonDepth, ""},
        {"arrays past the limit", nested(65, "[", "", "]"), kMaxJsonDepth, tooDeep},
        {"objects at the limit", nested(64, "{\"k\":", "1", "}"), kMaxJsonDepth, ""},
        {"objects past the limit", nested(65, "{\"k\":", "1", "}"), kMaxJsonDepth,
         "parse error at byte 321: nested deeper than 64 levels"},
        {"mixed past the limit", nested(33, "[{\"k\":", "", "}]"), kMaxJsonDepth,
         "parse error at byte 193: nested deeper than 64 levels"},
        {"brackets in strings do not count", "[\"" + std::string(200, '[') + "\\\"{{\"]", 1, ""},
        {"a scalar has no depth", "5", 0, ""},
        {"a smaller limit", "[[[1]]]", 2, "parse error at byte 3: nested deeper than 2 levels"},
        {"closing brackets end levels", "[[],[],[[]]]", 3, ""},
        {"unterminated and far too deep", std::string(100000, '['), kMaxJsonDepth, tooDeep},
        {"balanced and far too deep", nested(100000, "[", "", "]"), kMaxJsonDepth, tooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = parseJson(c.text, c.maxDepth);
        auto ordered = parseOrderedJson(c.text, c.maxDepth);
        if (c.error.empty()) {
            EXPECT_TRUE(plain.has_value()) << plain.error().message();
            EXPECT_TRUE(ordered.has_value()) << ordered.error().message();
            continue;
        }
        ASSERT_FALSE(plain.has_value());
        ASSERT_FALSE(ordered.has_value());
        EXPECT_EQ(plain.error().message(), c.error);
        EXPECT_EQ(ordered.error().message(), c.error);
    }
}

}  // namespace
}  // namespace wardlet::base
