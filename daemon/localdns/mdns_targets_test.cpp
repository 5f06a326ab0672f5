/*
 * Checks the choice of interfaces and the test of a reply's sender with hand-made data, not the
 * machine's real interfaces. The first test passes all its interfaces in one call, so it also
 * covers the order of the targets; the second tries many senders against one fixed target.
 */
#include "localdns/mdns_targets.hpp"

#include <gtest/gtest.h>

namespace wardlet::localdns {
namespace {

platform::InterfaceAddress net(const char* ip, int prefix) { return {*base::parseIP(ip), prefix}; }

TEST(MdnsTargets, DefaultTargetsTable) {
    struct Row {
        const char* name;
        platform::NetInterface ifi;
        bool kept;
    };
    // After name and index the flags are up, multicast and loopback. Each rejected row that has an
    // IPv4 address fails by one flag alone.
    const Row rows[] = {
        {"UpMulticastIPv4", {"en0", 4, true, true, false, {net("192.168.1.10", 24), net("fe80::1", 64)}}, true},
        {"Loopback", {"lo0", 1, true, true, true, {net("127.0.0.1", 8)}}, false},
        {"Down", {"en1", 5, false, true, false, {net("10.0.0.2", 8)}}, false},
        {"NoMulticast", {"utun0", 6, true, false, false, {net("10.8.0.2", 24)}}, false},
        {"OnlyIPv6", {"en2", 7, true, true, false, {net("2001:db8::2", 64)}}, false},
        {"NoAddress", {"en3", 8, true, true, false, {}}, false},
        {"MappedIPv4", {"bridge0", 9, true, true, false, {net("::ffff:10.1.0.1", 16)}}, true},
    };
    std::vector<platform::NetInterface> interfaces;
    for (const auto& r : rows) interfaces.push_back(r.ifi);

    auto targets = targetsFor(interfaces);
    auto t = targets.begin();
    // t moves on only for kept rows, so an interface wrongly kept or dropped shows up as a
    // mismatch at a later row or at the end.
    for (const auto& r : rows) {
        if (!r.kept) continue;
        ASSERT_NE(t, targets.end()) << r.name;
        EXPECT_EQ(t->ifIndex, r.ifi.index) << r.name;
        EXPECT_EQ(t->dest, mdnsGroup()) << r.name;
        std::vector<platform::InterfaceAddress> v4;
        for (const auto& a : r.ifi.addresses)
            if (a.ip.isV4()) v4.push_back(a);
        EXPECT_EQ(t->onLink, v4) << r.name;
        ++t;
    }
    EXPECT_EQ(t, targets.end()) << "targets kept beyond the suitable interfaces";
    EXPECT_EQ(mdnsGroup().address().to_string(), "224.0.0.251");
    EXPECT_EQ(mdnsGroup().port(), 5353);
}

TEST(MdnsTargets, AcceptedSourceTable) {
    const Target target{.ifIndex = 4, .dest = mdnsGroup(), .onLink = {net("192.168.1.10", 24), net("10.9.0.1", 30)}};
    const std::pair<const char*, bool> rows[] = {
        {"192.168.1.77", true},  {"10.9.0.2", true},   {"10.9.0.5", false},    {"192.168.2.1", false},
        {"169.254.33.4", true},  {"169.255.0.1", false}, {"fe80::1234", true}, {"febf::1", true},
        {"fec0::1", false},      {"2001:db8::1", false}, {"::ffff:192.168.1.2", true},
    };
    for (const auto& [from, want] : rows) EXPECT_EQ(acceptedSource(*base::parseIP(from), target), want) << from;
}

}  // namespace
}  // namespace wardlet::localdns
