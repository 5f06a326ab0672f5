/*
 * Holds the direct writers to the text dumpJson gives for the same value, and the parsers to
 * returning failures as values. The string and number tests use the dump as their reference and
 * compare texts over exhaustive, seeded random and hand-picked input, so a change in the dump
 * changes what the writers must produce. The depth cases put the same text through parseJson and
 * parseOrderedJson and expect one outcome from both, down to the error message.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "base/json_text.hpp"

namespace wardlet::base {
namespace {

TEST(Json, DumpReplacesInvalidUtf8InsteadOfThrowing) {
    // The byte FF occurs nowhere in UTF-8, so it alone becomes the three bytes of U+FFFD and the
    // text around it stays.
    Json j = {{"domain", std::string("bad\xff.example")}};
    EXPECT_EQ(dumpJson(j), "{\"domain\":\"bad\xEF\xBF\xBD.example\"}");
}

std::string written(std::string_view s) {
    std::string out;
    appendJsonString(out, s);
    return out;
}

// Every string of one or two bytes, and strings of up to eight bytes drawn
// (fixed seed) from the bytes where UTF-8 and JSON escaping have edges.
TEST(JsonText, StringsAreWrittenAsTheDumpWritesThem) {
    for (int a = 0; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        ASSERT_EQ(written(one), dumpJson(Json(one))) << "byte " << a;
        // Pairs show where an ill-formed sequence ends: E0 A0 is one cut-off sequence and gives
        // one U+FFFD, while 9F cannot follow E0, so E0 9F gives two.
        for (int b = 0; b < 256; ++b) {
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(written(two), dumpJson(Json(two))) << "bytes " << a << " " << b;
        }
    }
    const unsigned char edges[] = {0x00, 0x08, 0x1F, 0x20, '"', '\\', 'a', 0x7F, 0x80, 0x8F, 0x90,
                                   0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                   0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::mt19937 rng(26);
    for (int i = 0; i < 200000; ++i) {
        // Lengths run from 1 to 8; the empty string is covered by the fixed texts below.
        std::string s(1 + rng() % 8, '\0');
        for (auto& c : s) c = static_cast<char>(edges[rng() % std::size(edges)]);
        ASSERT_EQ(written(s), dumpJson(Json(s))) << "case " << i;
    }
    const char* texts[] = {"", "plain.example", "caf\xC3\xA9.example", "\xF0\x9F\x98\x80 emoji",
                           "\xE2\x80\xA8 line separator", "quote\" and back\\slash", "tab\tnew\nline\r"};
    for (const char* t : texts) EXPECT_EQ(written(t), dumpJson(Json(t))) << t;
}

// Comparing texts rather than values tells -0.0 from 0.0 and lets NaN, which is unequal to itself,
// be checked.
TEST(JsonText, NumbersAreWrittenAsTheDumpWritesThem) {
    std::vector<double> reals = {0.0, -0.0, 1.0, 1.5, 0.001, 0.1 + 0.2, 1e-7, 1e21, 123456789.123, 5e-324,
                                 std::numeric_limits<double>::max(), std::nan(""),
                                 std::numeric_limits<double>::infinity()};
    // Thousandths from 0 to 199.999.
    for (int us = 0; us < 200000; ++us) reals.push_back(static_cast<double>(us) / 1000.0);
    std::mt19937_64 rng(26);
    for (int i = 0; i < 10000; ++i) {
        // Random bit patterns spread over the whole exponent range and can also be NaN. The bits
        // must be copied, since a cast would convert the integer's value instead.
        const std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        reals.push_back(d);
    }
    for (double d : reals) {
        std::string out;
        appendJsonNumber(out, d);
        ASSERT_EQ(out, dumpJson(Json(d))) << d;
    }
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{10000},
                           std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        std::string out;
        appendJsonNumber(out, v);
        EXPECT_EQ(out, dumpJson(Json(v)));
    }
}

TEST(Json, ParseReportsErrorsAsValues) {
    EXPECT_TRUE(parseJson("{\"a\":1}").has_value());
    // Brackets left open pass the depth scan, so this error comes from the decoder's exception,
    // turned into a value.
    auto bad = parseJson("{\"a\":");
    ASSERT_FALSE(bad.has_value());
    EXPECT_FALSE(bad.error().message().empty());
    EXPECT_FALSE(parseJson("").has_value());
}

// Json sorts its keys and would write "domain" first.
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
    // The byte in the message counts from 1: the 65th '[' is at offset 64.
    const std::string tooDeep = "parse error at byte 65: nested deeper than 64 levels";
    // Where a level takes several bytes the position scales: 64 objects of five bytes each put the
    // next '{' at byte 321, and 32 pairs of six bytes put the 65th level at byte 193. In the
    // string case the escaped quote must not end the string, or the "{{" after it would count. The
    // case with closing brackets opens five levels in total but never more than three at once.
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
            // The message is evaluated only when the expectation fails, so error() is not called
            // on a result that holds a value.
            EXPECT_TRUE(plain.has_value()) << plain.error().message();
            EXPECT_TRUE(ordered.has_value()) << ordered.error().message();
            continue;
        }
        // These must be ASSERTs: they leave the test before error() is read from a result that has
        // none.
        ASSERT_FALSE(plain.has_value());
        ASSERT_FALSE(ordered.has_value());
        EXPECT_EQ(plain.error().message(), c.error);
        EXPECT_EQ(ordered.error().message(), c.error);
    }
}

}  // namespace
}  // namespace wardlet::base
