/*
 * Checks how durations are read from text and written back. Tables pair a text with its value, its
 * exact error message or its shortest form, and the last test feeds formatted text to the parser
 * so that the two functions are held to each other.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using wardlet::base::formatDuration;
using wardlet::base::parseDuration;

namespace {

struct ParseCase {
    const char* text;
    std::chrono::nanoseconds want;
};

TEST(Duration, ParsesValidForms) {
    // Both UTF-8 spellings of the micro sign must parse, and the last entry is the largest count a
    // signed 64-bit value holds.
    const ParseCase cases[] = {
        {"0", 0ns},          {"30s", 30s},         {"24h", 24h},
        {"1h30m", 90min},    {"1.5s", 1500ms},     {"-2m", -2min},
        {"+5ms", 5ms},       {"100us", 100us},     {"3\xC2\xB5s", 3us},
        {"3\xCE\xBCs", 3us}, {".5s", 500ms},       {"1.s", 1s},
        {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
        {"9223372036854775807ns", std::chrono::nanoseconds(INT64_MAX)},
    };
    for (const auto& c : cases) {
        auto got = parseDuration(c.text);
        // The streamed text is evaluated only when the assertion fails, so error() is not asked of
        // a successful result.
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(Duration, RejectsBadFormsWithMessages) {
    // The unit runs on to the next digit, which puts the blank of "1h 2m" into the unit "h ".
    // 3000000h is about 1.08e19 ns, past the 64-bit limit of about 9.22e18.
    const std::pair<const char*, const char*> cases[] = {
        {"", "time: invalid duration \"\""},
        {"-", "time: invalid duration \"-\""},
        {"86400", "time: missing unit in duration \"86400\""},
        {"5x", "time: unknown unit \"x\" in duration \"5x\""},
        {"s", "time: invalid duration \"s\""},
        {".s", "time: invalid duration \".s\""},
        {"1h 2m", "time: unknown unit \"h \" in duration \"1h 2m\""},
        {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
        {"3000000h", "time: invalid duration \"3000000h\""},
        {"1\"\n", "time: unknown unit \"\\\"\\n\" in duration \"1\\\"\\n\""},
    };
    for (const auto& [text, message] : cases) {
        auto got = parseDuration(text);
        ASSERT_FALSE(got.has_value()) << text;
        EXPECT_EQ(got.error().message(), message);
    }
}

TEST(Duration, FormatsShortestText) {
    // Once hours appear, minutes and seconds are written even when zero. INT64_MIN is here because
    // its magnitude does not fit in a signed 64-bit count.
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        {0ns, "0s"},           {1ns, "1ns"},         {1500ns, "1.5\xC2\xB5s"},
        {100ms, "100ms"},      {1500ms, "1.5s"},     {30s, "30s"},
        {90s, "1m30s"},        {1h, "1h0m0s"},       {90min, "1h30m0s"},
        {24h, "24h0m0s"},      {-2min, "-2m0s"},     {1h + 1ms, "1h0m0.001s"},
        {std::chrono::nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(formatDuration(d), text);
}

TEST(Duration, FormatThenParseRoundTrips) {
    for (std::chrono::nanoseconds d : {std::chrono::nanoseconds(1ns), std::chrono::nanoseconds(999us), std::chrono::nanoseconds(1h + 2min + 3s + 4ms), std::chrono::nanoseconds(-36h)}) {
        auto back = parseDuration(formatDuration(d));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, d);
    }
}

}  // namespace
