/*
 * Feeds tables of addresses to checkListenAddress and checkResolverAddress and compares the exact
 * error text. A row whose expected error is empty must be accepted. The two tables overlap on
 * purpose where the rules differ, as with port 0 and service names.
 */
#include "wardletd/address_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wardlet::wardletd {
namespace {

// Turns acceptance into the empty string, so one comparison covers both outcomes.
std::string problem(const Status& st) { return st ? "" : st.error().message(); }

TEST(CheckListenAddress, Table) {
    struct Case {
        const char* name;
        const char* address;
        std::string error;  // empty: accepted
    };
    // Ports show the two steps of the check. ":0053" is read as 53; the endless port stops at its
    // fifth digit, when 99999 passes 65535, so the number cannot overflow. ":-1" is no number, as
    // '-' is not a digit, and no service name either, as it has no letter.
    const Case cases[] = {
        {"every address", ":53", ""},
        {"IPv4", "127.0.0.1:5300", ""},
        {"IPv6 in brackets", "[::1]:8553", ""},
        {"IPv6 with a zone", "[fe80::1%en0]:53", ""},
        {"host name", "localhost:8553", ""},
        {"host name with a trailing dot", "dns.example.:53", ""},
        {"any port", "127.0.0.1:0", ""},
        {"highest port", ":65535", ""},
        {"leading zeros", ":0053", ""},
        {"service name", ":https", ""},
        {"no port", "127.0.0.1", "expected host:port ([host]:port for IPv6)"},
        {"IPv6 without brackets", "::1:53", "expected host:port ([host]:port for IPv6)"},
        {"empty", "", "expected host:port ([host]:port for IPv6)"},
        {"empty port", "127.0.0.1:", "missing port"},
        {"port too large", ":65536", "port must be a number from 0 to 65535 or a service name"},
        {"endless port", ":99999999999999999999999",
         "port must be a number from 0 to 65535 or a service name"},
        {"negative port", ":-1", "port must be a number from 0 to 65535 or a service name"},
        {"port with a blank", ":53 ", "port must be a number from 0 to 65535 or a service name"},
        {"blank in the host", "my host:53", R"(host "my host" is not an IP address or host name)"},
        {"empty label", "a..b:53", R"(host "a..b" is not an IP address or host name)"},
        {"zone on IPv4", "[127.0.0.1%lo]:53",
         R"(host "127.0.0.1%lo" is not an IP address or host name)"},
        {"empty zone", "[fe80::1%]:53", R"(host "fe80::1%" is not an IP address or host name)"},
        {"URL", "https://x:53", "expected host:port ([host]:port for IPv6)"},
    };
    // EXPECT rather than ASSERT, so a failing row is named and the rest still run.
    for (const auto& c : cases)
        EXPECT_EQ(problem(checkListenAddress(c.address)), c.error) << c.name;
}

TEST(CheckResolverAddress, Table) {
    struct Case {
        const char* name;
        const char* address;
        std::string error;  // empty: accepted
    };
    // Here the port must be digits with a value from 1, so "domain" and 0 get the same message.
    // 70000 is capped to 65536 by the number reader and then refused as too large.
    const Case cases[] = {
        {"IPv4", "1.1.1.1:53", ""},
        {"IPv6", "[2606:4700::1111]:53", ""},
        {"host name", "dns.example:5353", ""},
        {"no host", ":53", "missing host"},
        {"no port", "9.9.9.9", "expected host:port ([host]:port for IPv6)"},
        {"port 0", "9.9.9.9:0", "port must be a number from 1 to 65535"},
        {"service name", "9.9.9.9:domain", "port must be a number from 1 to 65535"},
        {"port too large", "9.9.9.9:70000", "port must be a number from 1 to 65535"},
        {"bad host", "9.9.9.9/32:53", R"(host "9.9.9.9/32" is not an IP address or host name)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(problem(checkResolverAddress(c.address)), c.error) << c.name;
}

}  // namespace
}  // namespace wardlet::wardletd
