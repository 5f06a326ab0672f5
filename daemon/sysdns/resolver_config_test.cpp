/*
 * Checks resolver discovery at two levels. The parsers get literal text covering port handling,
 * loopback filtering, duplicates and malformed input. The fixture tests run the whole read path
 * through Tools, with a fake runner answering for scutil and a temporary directory as the system
 * root. Lists are compared in order, so the precedence of servers is tested too.
 */
#include "sysdns/resolver_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/fake_mac_tools.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::sysdns {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ParseResolverFile, Table) {
    struct Row {
        const char* name;
        const char* file;
        const char* content;
        std::string domain;
        ResolverList want;
    };
    const Row rows[] = {
        {"plain", "corp.example", "nameserver 10.0.0.53\n", "corp.example", {"10.0.0.53:53"}},
        {"domain line overrides", "x", "domain Corp.Example.\nnameserver 10.0.0.1\n", "corp.example", {"10.0.0.1:53"}},
        {"loopback on 53 dropped", "a", "nameserver 127.0.0.1\n", "", {}},
        {"port after applies", "a", "nameserver 127.0.0.1\nport 5300\n", "a", {"127.0.0.1:5300"}},
        {"other loopback kept", "a", "nameserver 127.0.0.2\n", "a", {"127.0.0.2:53"}},
        {"v6 loopback dropped, zone kept", "a", "nameserver ::1\nnameserver fe80::1%en0\n", "a", {"[fe80::1%en0]:53"}},
        {"own port wins", "a", "port 99\nnameserver 192.168.1.1:5353\n", "a", {"192.168.1.1:5353"}},
        {"host name dropped", "a", "nameserver dns.example\nnameserver 10.0.0.9\n", "a", {"10.0.0.9:53"}},
        {"bad ports ignored", "a", "port 0\nport 70000\nport x\nnameserver 10.0.0.1\n", "a", {"10.0.0.1:53"}},
        {"port with comment", "a", "port 5353 # mdns\nnameserver 10.0.0.1 ; x\n# nameserver 10.0.0.2\n", "a",
         {"10.0.0.1:5353"}},
        {"duplicates once", "a", "nameserver 10.0.0.1\nnameserver 10.0.0.1\n", "a", {"10.0.0.1:53"}},
        {"no server", "a", "domain a\nsearch x\n", "", {}},
        {"garbage", "a", "\x01\x02 \xff\xfe\nnameserver\n\n::::\n", "", {}},
    };
    for (const auto& r : rows) {
        auto [domain, list] = parseResolverFile(r.file, r.content);
        EXPECT_EQ(list, r.want) << r.name;
        // Rows that expect no servers leave the returned domain unchecked.
        if (!r.want.empty()) {
            EXPECT_EQ(domain, r.domain) << r.name;
        }
    }
}

constexpr const char* kReport =
    "DNS configuration\n\n"
    "resolver #1\n  search domain[0] : lan\n  nameserver[0] : 192.168.1.1\n  nameserver[1] : fe80::1%en0\n"
    "  nameserver[2] : 127.0.0.1\n  nameserver[3] : ::1\n  flags : Request A records\n\n"
    "resolver #2\n  domain   : local\n  options  : mdns\n  nameserver[0] : 224.0.0.251\n  port : 5353\n\n"
    "resolver #3\n  domain   : Corp.Example.\n  nameserver[0] : 10.0.0.1\n  nameserver[1] : not-an-ip\n  port : 5300\n\n"
    "resolver #4\n  nameserver[0] : 192.168.1.1\n  nameserver[1] : 9.9.9.9\n\n"
    "DNS configuration (for scoped queries)\n\n"
    "resolver #1\n  nameserver[0] : 8.8.8.8\n  domain : scoped.example\n";

TEST(ParseScutil, GeneralAndPerDomainEntries) {
    EXPECT_THAT(parseScutilDNS(kReport), ElementsAre("192.168.1.1", "fe80::1%en0", "9.9.9.9"));
    auto m = parseScutilDomainDNS(kReport);
    // The mdns entry for local and the scoped entry must both be left out. The size is asserted
    // first because operator[] would insert a missing key.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_THAT(m["corp.example"], ElementsAre("10.0.0.1:5300"));
    EXPECT_THAT(parseScutilDNS("\x01garbage\nresolver #\nnameserver[0] :\n"), IsEmpty());
}

class FromTools : public ::testing::Test {
protected:
    // Declaration order matters: fake_ is built on the root's path and tools_ keeps a reference to
    // fake_, so each must be constructed before its user and destroyed after it.
    wardlet::testing::TempDir root_;
    platform::fake::FakeMacTools fake_{root_.path(), platform::fake::TypicalMac()};
    Tools tools_{fake_, root_.path()};
};

TEST_F(FromTools, ResolverFilesComeFirstThenTheReport) {
    std::filesystem::create_directories(root_ / "etc/resolver/sub");
    wardlet::testing::writeFile(root_ / "etc/resolver/corp.example", "nameserver 10.0.0.2\nnameserver 10.0.0.1\n");
    wardlet::testing::writeFile(root_ / "etc/resolver/.hidden", "nameserver 10.9.9.9\n");
    fake_.Change([](auto& s) { s.resolvers.push_back({"corp.example", {"10.0.0.1", "10.0.0.3"}, 0, ""}); });
    auto m = GetDomainResolvers(tools_);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_THAT(m["corp.example"], ElementsAre("10.0.0.2:53", "10.0.0.1:53", "10.0.0.3:53"));
    EXPECT_THAT(SystemResolvers(tools_), ElementsAre("192.168.1.1:53"));
}

TEST_F(FromTools, FailingOrMalformedToolGivesNothing) {
    fake_.Change([](auto& s) { s.failures["scutil"] = {.exit = 1, .out = "", .err = "no\n", .hang = false}; });
    EXPECT_THAT(SystemResolvers(tools_), IsEmpty());
    EXPECT_THAT(GetDomainResolvers(tools_), IsEmpty());
    fake_.Change([](auto& s) {
        s.failures.clear();
        // Neither value is an IP address: one has five parts, the other is shell syntax that must
        // be handled as plain text.
        s.outputs["scutil"] = "resolver #1\n  nameserver[0] : 1.2.3.4.5\n  nameserver[1] : $(reboot)\n";
    });
    EXPECT_THAT(SystemResolvers(tools_), IsEmpty());
    fake_.Change([](auto& s) { s.outputs["scutil"] = std::string(2 << 20, 'n'); });
    EXPECT_THAT(SystemResolvers(tools_), IsEmpty());
}

}  // namespace
}  // namespace wardlet::sysdns
