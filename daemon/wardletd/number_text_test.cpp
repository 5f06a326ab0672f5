#include "wardletd/number_text.hpp"

#include <gtest/gtest.h>

namespace wardlet::wardletd {
namespace {

TEST(NumberText, IntegerLiterals) {
    struct Case {
        const char* text;
        std::int64_t want;
        const char* error;  // nullptr: parses
    };
    const Case cases[] = {
        {"0", 0, nullptr},
        {"5300", 5300, nullptr},
        {"-5", -5, nullptr},
        {"+5", 5, nullptr},
        {"0x1F", 31, nullptr},
        {"0X1f", 31, nullptr},
        {"0o17", 15, nullptr},
        {"0b101", 5, nullptr},
        {"017", 15, nullptr},
        {"-0x10", -16, nullptr},
        {"1_000_000", 1000000, nullptr},
        {"0x_1F", 31, nullptr},
        {"0_7", 7, nullptr},
        {"9223372036854775807", 9223372036854775807LL, nullptr},
        {"-9223372036854775808", INT64_MIN, nullptr},
        {"9223372036854775808", 0, "value out of range"},
        {"-9223372036854775809", 0, "value out of range"},
        {"99999999999999999999999", 0, "value out of range"},
        {"", 0, "parse error"},
        {"-", 0, "parse error"},
        {" 5", 0, "parse error"},
        {"5 ", 0, "parse error"},
        {"12a", 0, "parse error"},
        {"08", 0, "parse error"},
        {"0x", 0, "parse error"},
        {"0b2", 0, "parse error"},
        {"1__0", 0, "parse error"},
        {"_1", 0, "parse error"},
        {"1_", 0, "parse error"},
        {"0x_", 0, "parse error"},
        {"5300.5", 0, "parse error"},
    };
    for (const auto& c : cases) {
        auto got = parseIntLiteral(c.text);
        if (c.error) {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error().message(), c.error) << c.text;
        } else {
            ASSERT_TRUE(got) << c.text << ": " << got.error().message();
            EXPECT_EQ(*got, c.want) << c.text;
        }
    }
}

TEST(NumberText, DecimalOnly) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {"42", 42},   {"-3", -3},  {"+3", 3}, {"0", 0},   {"010", 10},
        {"0x10", {}}, {"1_0", {}}, {"", {}},  {" 1", {}}, {"abc", {}},
    };
    for (const auto& c : cases) {
        auto got = parseDecimal(c.text);
        EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.want) << c.text;
    }
}

TEST(NumberText, BoolWords) {
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
        EXPECT_EQ(parseBoolText(t), true) << t;
    for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
        EXPECT_EQ(parseBoolText(f), false) << f;
    for (const char* bad : {"", "yes", "on", "TRue", " true", "2"})
        EXPECT_FALSE(parseBoolText(bad)) << bad;
}

TEST(NumberText, PlainNumber) {
    const std::pair<double, const char*> cases[] = {
        {5300, "5300"},
        {0.5, "0.5"},
        {5301.5, "5301.5"},
        {-2, "-2"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {0.1, "0.1"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(plainNumber(v), want) << want;
}

}  // namespace
}  // namespace wardlet::wardletd
