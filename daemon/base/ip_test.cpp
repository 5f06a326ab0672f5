/*
 * Checks address parsing and formatting, the loopback test, and the splitting and joining of host
 * and port. Each table row is one input with its expected result, and formatting is tested through
 * parseIP, so those rows cover both directions.
 */
#include "base/ip.hpp"

#include <gtest/gtest.h>

namespace wardlet::base {
namespace {

TEST(IP, FormatsCanonically) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.5", "192.168.1.5"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"::a00:1", "::a00:1"},
        {"::10.0.0.1", "::a00:1"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8:1:1:1:1:0:1", "2001:db8:1:1:1:1:0:1"},
        {"::", "::"},
        {"::1", "::1"},
        {"fe80::", "fe80::"},
    };
    for (const auto& [in, want] : cases) {
        auto ip = parseIP(in);
        ASSERT_TRUE(ip.has_value()) << in;
        EXPECT_EQ(formatIP(*ip), want) << in;
    }
}

TEST(IP, RejectsNonAddresses) {
    for (const char* bad : {"", "localhost", "1.2.3", "1.2.3.4.5", "010.0.0.1", "[::1]",
                            "fe80::1%en0", "1.2.3.4:53", "::g"})
        EXPECT_FALSE(parseIP(bad).has_value()) << bad;
}

TEST(IP, Loopback) {
    EXPECT_TRUE(parseIP("127.0.0.1")->isLoopback());
    EXPECT_TRUE(parseIP("127.255.0.9")->isLoopback());
    // The mapped form must give the same answer as plain 127.0.0.1.
    EXPECT_TRUE(parseIP("::ffff:127.0.0.1")->isLoopback());
    EXPECT_TRUE(parseIP("::1")->isLoopback());
    EXPECT_FALSE(parseIP("128.0.0.1")->isLoopback());
    EXPECT_FALSE(parseIP("::2")->isLoopback());
}

TEST(HostPortSplit, AcceptsAndRejects) {
    // An empty host or port is valid as long as the colon is there. "::1" fails because its host
    // part would still hold a colon.
    const struct {
        const char* in;
        bool ok;
        const char* host;
        const char* port;
    } cases[] = {
        {"127.0.0.1:53", true, "127.0.0.1", "53"},
        {":8553", true, "", "8553"},
        {"[::1]:8553", true, "::1", "8553"},
        {"[fe80::1%en0]:5353", true, "fe80::1%en0", "5353"},
        {"host:", true, "host", ""},
        {"127.0.0.1", false, "", ""},
        {"::1", false, "", ""},
        {"[::1]", false, "", ""},
        {"[::1]x:5", false, "", ""},
        {"a]:5", false, "", ""},
    };
    for (const auto& c : cases) {
        auto got = splitHostPort(c.in);
        // Stops the test on a mismatch, so got is dereferenced below only when it holds a value.
        ASSERT_EQ(got.has_value(), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(got->host, c.host);
            EXPECT_EQ(got->port, c.port);
        }
    }
    EXPECT_EQ(joinHostPort("::1", "53"), "[::1]:53");
    EXPECT_EQ(joinHostPort("1.1.1.1", "53"), "1.1.1.1:53");
}

}  // namespace
}  // namespace wardlet::base
