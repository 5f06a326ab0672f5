/*
 * Checks each EnvDefaults helper against a lookup function that stands in for the process
 * environment, so the tests neither read nor change real variables. The first tests look only at
 * returned values and run without a log function. The last one adds a log that collects lines, and
 * checks the message along with the value.
 */
#include "wardletd/env_defaults.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wardlet::wardletd {
namespace {

using namespace std::chrono_literals;

// Any name other than WARDLET_X reads as empty, so a helper that looked up the wrong name would
// return its default and fail the rows that expect a parsed value. With no log given, the rows
// with unusable values also exercise the path where there is nothing to log to.
EnvDefaults envWith(std::optional<std::string> value) {
    return EnvDefaults([value](std::string_view name) {
        return (name == "WARDLET_X" && value) ? *value : std::string();
    });
}

TEST(EnvDefaults, Text) {
    EXPECT_EQ(envWith(std::nullopt).env("WARDLET_X", "def"), "def");
    EXPECT_EQ(envWith("").env("WARDLET_X", "def"), "def");
    EXPECT_EQ(envWith(" v ").env("WARDLET_X", "def"), " v ") << "not trimmed";
}

TEST(EnvDefaults, Booleans) {
    struct Case {
        std::optional<std::string> value;
        bool def;
        bool want;
    };
    // "2" appears with both defaults to show that an unusable word gives the default, not a fixed
    // false. "t" is refused because only the whole words and the digits 1 and 0 are known.
    const Case cases[] = {
        {std::nullopt, false, false}, {std::nullopt, true, true}, {" Yes ", false, true},
        {"ON", false, true},          {"1", false, true},         {"TRUE", false, true},
        {"off", true, false},         {"No", true, false},        {"0", true, false},
        {"false", true, false},       {"2", false, false},        {"2", true, true},
        {"t", false, false},          {"", true, true},           {"  ", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(envWith(c.value).envBoolOr("WARDLET_X", c.def), c.want)
            << c.value.value_or("<unset>") << " def " << c.def;
        // envBool has a fixed default of false, so only the rows with that default apply to it.
        if (!c.def) {
            EXPECT_EQ(envWith(c.value).envBool("WARDLET_X"), c.want);
        }
    }
}

TEST(EnvDefaults, Integers) {
    struct Case {
        std::optional<std::string> value;
        std::int64_t envInt;    // envInt
        std::int64_t envIntOr;  // envIntOr with 150
    };
    // "-3" separates the two helpers: envInt passes it, while envIntOr finds it below 1 and
    // returns 150. " 5" shows that integers are not trimmed, "0x10" that only decimal is read, and
    // the row of nines is too large for 64 bits.
    const Case cases[] = {
        {std::nullopt, 0, 150}, {"25", 25, 25},  {"0", 0, 150},
        {"-3", -3, 150},        {"abc", 0, 150}, {"0x10", 0, 150},
        {" 5", 0, 150},         {"1", 1, 1},     {"99999999999999999999", 0, 150},
    };
    for (const auto& c : cases) {
        auto e = envWith(c.value);
        EXPECT_EQ(e.envInt("WARDLET_X"), c.envInt) << c.value.value_or("<unset>");
        EXPECT_EQ(e.envIntOr("WARDLET_X", 150), c.envIntOr) << c.value.value_or("<unset>");
    }
}

TEST(EnvDefaults, Durations) {
    struct Case {
        std::optional<std::string> value;
        std::chrono::nanoseconds want;  // default 24h
    };
    // Zero is accepted with or without a unit, but any other number needs one: "86400" gives the
    // default of 24h.
    const Case cases[] = {
        {std::nullopt, 24h}, {"12h", 12h},   {"0", 0ns},       {"0s", 0ns},
        {"-5m", 24h},        {"86400", 24h}, {"1h30m", 90min}, {"bogus", 24h},
    };
    for (const auto& c : cases)
        EXPECT_EQ(envWith(c.value).envDuration("WARDLET_X", 24h), c.want)
            << c.value.value_or("<unset>");
}

// A value that does not give the flag its value is logged once with what
// applies instead; unset and blank values say nothing.
TEST(EnvDefaults, UnusableValuesAreLogged) {
    struct Case {
        const char* name;
        std::string value;
        // Returns text whatever the helper's own type is, so that one table can cover booleans,
        // integers and durations.
        std::function<std::string(const EnvDefaults&)> read;  // the value read, as text
        std::string want;
        std::string log;  // empty: none
    };
    auto boolOr = [](const EnvDefaults& e) {
        return std::string(e.envBoolOr("WARDLET_X", true) ? "true" : "false");
    };
    auto integer = [](const EnvDefaults& e) { return std::to_string(e.envInt("WARDLET_X")); };
    auto integerOr = [](const EnvDefaults& e) {
        return std::to_string(e.envIntOr("WARDLET_X", 150));
    };
    auto duration = [](const EnvDefaults& e) {
        return std::to_string(e.envDuration("WARDLET_X", 24h).count());
    };
    // The duration reader returns a count of nanoseconds, so the expected default is
    // 86400000000000, while the log line shows it as 24h0m0s.
    const std::string day = std::to_string(std::chrono::nanoseconds(24h).count());
    // The expected lines are raw strings, so the \n in the last one is a backslash and an n. The
    // value holds a real newline, which quoting keeps from breaking the log line in two.
    const Case cases[] = {
        {"boolean word", "2", boolOr, "true",
         R"(config: ignoring WARDLET_X="2": not a boolean (using true))"},
        {"blank boolean", "  ", boolOr, "true", ""},
        {"good boolean", " Off ", boolOr, "false", ""},
        {"integer text", "abc", integer, "0",
         R"(config: ignoring WARDLET_X="abc": not an integer (using 0))"},
        {"integer out of range", "99999999999999999999", integer, "0",
         R"(config: ignoring WARDLET_X="99999999999999999999": not an integer (using 0))"},
        {"negative integer passes", "-3", integer, "-3", ""},
        {"unset integer", "", integer, "0", ""},
        {"count text", "0x10", integerOr, "150",
         R"(config: ignoring WARDLET_X="0x10": not an integer (using 150))"},
        {"count below 1", "0", integerOr, "150",
         R"(config: ignoring WARDLET_X="0": below 1 (using 150))"},
        {"good count", "25", integerOr, "25", ""},
        {"duration without a unit", "86400", duration, day,
         R"(config: ignoring WARDLET_X="86400": not a duration (using 24h0m0s))"},
        {"negative duration", "-5m", duration, day,
         R"(config: ignoring WARDLET_X="-5m": negative (using 24h0m0s))"},
        {"zero duration counts", "0", duration, "0", ""},
        {"control bytes are quoted", "on\n", integer, "0",
         R"(config: ignoring WARDLET_X="on\n": not an integer (using 0))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> logs;
        // Both lambdas capture by reference, which works because env does not outlive this pass of
        // the loop.
        EnvDefaults env([&](std::string_view) { return c.value; },
                        [&](std::string_view line) { logs.emplace_back(line); });
        EXPECT_EQ(c.read(env), c.want);
        // Comparing the whole list also catches a message that is logged twice.
        EXPECT_EQ(logs, c.log.empty() ? std::vector<std::string>{}
                                      : std::vector<std::string>{c.log});
    }
}

}  // namespace
}  // namespace wardlet::wardletd
