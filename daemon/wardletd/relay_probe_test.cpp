#include "wardletd/relay_probe.hpp"

#include <gtest/gtest.h>

namespace wardlet::wardletd {
namespace {

TEST(RelayProbe, DefaultSetOrRefused) {
    struct Row {
        const char* name;
        const char* value;
        const char* probe;  // empty: refused with error
        const char* error;
    };
    const Row rows[] = {
        {"unset", "", "127.0.0.1:53", ""},
        {"the server itself", "127.0.0.2:5300", "127.0.0.2:5300", ""},
        {"blanks around", " 127.0.0.2:53 ", "127.0.0.2:53", ""},
        {"no port", "127.0.0.2", "", R"(invalid WARDLET_RELAY_PROBE "127.0.0.2": expected host:port ([host]:port for IPv6))"},
        {"a port name", "127.0.0.2:domain", "", R"(invalid WARDLET_RELAY_PROBE "127.0.0.2:domain": )"},
    };
    for (const auto& r : rows) {
        auto got = relayProbe([&](std::string_view name) { return name == "WARDLET_RELAY_PROBE" ? r.value : ""; });
        if (*r.probe) {
            ASSERT_TRUE(got) << r.name << ": " << got.error().message();
            EXPECT_EQ(*got, r.probe) << r.name;
        } else {
            ASSERT_FALSE(got) << r.name;
            EXPECT_TRUE(got.error().message().starts_with(r.error)) << r.name << ": " << got.error().message();
        }
    }
}

}  // namespace
}  // namespace wardlet::wardletd
