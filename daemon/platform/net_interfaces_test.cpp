/*
 * Checks prefix matching, the reading of socket addresses and the listing of the host's
 * interfaces. The first two work on literal values and need nothing from the machine, while the
 * last asks the real system and relies only on its loopback interface.
 */
#include "platform/net_interfaces.hpp"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace wardlet::platform {
namespace {

// The text must parse: the result is dereferenced unchecked.
base::IPAddr ip(const char* text) { return *base::parseIP(text); }

TEST(InterfaceAddress, ContainsTable) {
    struct Row {
        const char* name;
        const char* net;
        int prefix;
        const char* probe;
        bool want;
    };
    // The /20 rows reach the partial-byte comparison: 96 + 20 = 116 bits are 14 whole bytes and 4
    // bits, so the mask is 0xf0. 15 & 0xf0 is 0 like the network's byte, 16 & 0xf0 is 16 and
    // differs. The zero prefixes show that the family is compared even when no address bits are.
    const Row rows[] = {
        {"InsideV4", "192.168.1.7", 24, "192.168.1.200", true},
        {"OutsideV4", "192.168.1.7", 24, "192.168.2.1", false},
        {"PartialByteInside", "10.0.0.1", 20, "10.0.15.255", true},
        {"PartialByteOutside", "10.0.0.1", 20, "10.0.16.0", false},
        {"HostRouteSelf", "127.0.0.1", 32, "127.0.0.1", true},
        {"HostRouteOther", "127.0.0.1", 32, "127.0.0.2", false},
        {"ZeroPrefixV4", "10.1.2.3", 0, "203.0.113.9", true},
        {"MappedProbe", "192.0.2.1", 24, "::ffff:192.0.2.77", true},
        {"V6Inside", "fe80::1", 64, "fe80::abcd:1", true},
        {"V6Outside", "2001:db8::1", 64, "2001:db8:0:1::1", false},
        {"FamiliesNeverMix", "0.0.0.0", 0, "::1", false},
        {"ZeroPrefixV6ExcludesV4", "::", 0, "10.0.0.1", false},
    };
    for (const auto& r : rows) {
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ((InterfaceAddress{ip(r.net), r.prefix}.contains(ip(r.probe))), r.want) << r.name;
    }
}

TEST(SockaddrIP, ReadsBothFamiliesOnly) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(0xC0000201);  // 192.0.2.1
    EXPECT_EQ(sockaddrIP(reinterpret_cast<sockaddr*>(&v4)), ip("192.0.2.1"));

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    EXPECT_EQ(sockaddrIP(reinterpret_cast<sockaddr*>(&v6)), ip("::1"));

    // A valid address of a third family has to fall through to no value.
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_FALSE(sockaddrIP(reinterpret_cast<sockaddr*>(&local)));
    EXPECT_FALSE(sockaddrIP(nullptr));
}

// The host always has its loopback interface; its flags, index and 127.0.0.1/8
// come from the real system calls.
TEST(SystemInterfaceProvider, ListsTheLoopbackInterface) {
    auto list = SystemInterfaceProvider{}.Interfaces();
    ASSERT_TRUE(list) << list.error().message();
    // Found by flag, since the name differs between systems (lo, lo0).
    auto lo = std::find_if(list->begin(), list->end(), [](const NetInterface& n) { return n.loopback; });
    ASSERT_NE(lo, list->end());
    EXPECT_TRUE(lo->up);
    EXPECT_NE(lo->index, 0u);
    EXPECT_EQ(lo->index, ::if_nametoindex(lo->name.c_str()));
    // 8 is the count of leading one bits in the mask 255.0.0.0.
    EXPECT_NE(std::find(lo->addresses.begin(), lo->addresses.end(), InterfaceAddress{ip("127.0.0.1"), 8}),
              lo->addresses.end());
    for (const auto& n : *list) {
        EXPECT_EQ(std::count_if(list->begin(), list->end(), [&](const NetInterface& m) { return m.name == n.name; }), 1)
            << n.name << " listed twice";
    }
}

}  // namespace
}  // namespace wardlet::platform
