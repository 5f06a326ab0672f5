#include "wardletd/env_defaults.hpp"

#include <gtest/gtest.h>

#include <map>

namespace wardlet::wardletd {
namespace {

using namespace std::chrono_literals;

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
    const Case cases[] = {
        {std::nullopt, 24h}, {"12h", 12h},   {"0", 0ns},       {"0s", 0ns},
        {"-5m", 24h},        {"86400", 24h}, {"1h30m", 90min}, {"bogus", 24h},
    };
    for (const auto& c : cases)
        EXPECT_EQ(envWith(c.value).envDuration("WARDLET_X", 24h), c.want)
            << c.value.value_or("<unset>");
}

}  // namespace
}  // namespace wardlet::wardletd
