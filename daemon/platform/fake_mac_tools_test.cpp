/*
 * Drives the fake Mac command line tools in two ways: as an executable started by the real runner,
 * and as an object that takes the runner's place. In the first test each call is a separate
 * command, so what one loads or enables must reach the next through the state kept under the
 * temporary root. The second scripts a failure and checks its error text and that the setting
 * stayed as it was.
 */
#include "platform/testing/fake_mac_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::platform::fake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The executable front end through the real runner: state survives between
// calls in the root's state file, and pf's listing shows one rule per protocol.
TEST(FakeMacToolExecutable, KeepsStateBetweenCallsUnderItsRoot) {
    wardlet::testing::TempDir root;
    Install(root.path(), WARDLET_FAKE_MAC_TOOL, TypicalMac());
    // One rule with two protocols and a bare port 53; the listing below must give it back as two
    // lines, tcp first, each with "port = 53".
    wardlet::testing::writeFile(root / "rules.conf",
                                "rdr pass on lo0 inet proto { tcp udp } from any to 127.0.0.1 port 53 -> 127.0.0.1 port 5300\n");
    ProcessRunner runner;
    auto pfctl = UnderRoot(root.path(), "/sbin/pfctl").string();
    auto loaded = RunOutput(runner, {.path = pfctl, .args = {"-a", "x", "-f", (root / "rules.conf").string()}});
    ASSERT_TRUE(loaded) << loaded.error().message();
    auto listing = RunOutput(runner, {.path = pfctl, .args = {"-a", "x", "-s", "nat"}});
    ASSERT_TRUE(listing);
    EXPECT_EQ(*listing,
              "rdr pass on lo0 inet proto tcp from any to 127.0.0.1 port = 53 -> 127.0.0.1 port 5300\n"
              "rdr pass on lo0 inet proto udp from any to 127.0.0.1 port = 53 -> 127.0.0.1 port 5300\n");
    auto enabled = runner.Run({.path = pfctl, .args = {"-E"}, .mergeStderr = true});
    ASSERT_TRUE(enabled);
    EXPECT_THAT(enabled->out, HasSubstr("ALTQ related functions disabled\npf enabled\nToken : 1000\n"));
    auto dns = RunOutput(runner, {.path = UnderRoot(root.path(), "/usr/sbin/networksetup").string(),
                                  .args = {"-getdnsservers", "Thunderbolt Bridge"}});
    ASSERT_TRUE(dns);
    EXPECT_EQ(*dns, "There aren't any DNS Servers set on Thunderbolt Bridge.\n");
    State after = LoadState(root.path());
    EXPECT_TRUE(after.pfEnabled);
    EXPECT_THAT(after.tokens, ElementsAre("1000"));
    // Load, listing, enable and DNS query make four; each is logged by its bare tool name, without
    // root or directory.
    EXPECT_EQ(after.calls.size(), 4u);
    EXPECT_EQ(after.calls.back(), "networksetup -getdnsservers Thunderbolt Bridge");
}

TEST(FakeMacTools, ScriptedFailuresAndUnknownPaths) {
    wardlet::testing::TempDir root;
    State s = TypicalMac();
    s.failures["networksetup -setdnsservers Wi-Fi"] = {.exit = 4, .out = "", .err = "no permission\n"};
    FakeMacTools tools(root.path(), s);
    auto set = RunOutput(tools, {.path = UnderRoot(root.path(), "/usr/sbin/networksetup").string(),
                                 .args = {"-setdnsservers", "Wi-Fi", "127.0.0.1"}});
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), "networksetup -setdnsservers Wi-Fi 127.0.0.1: exit status 4: no permission");
    // Without the root in front the path is unknown, so Run itself yields no result instead of one
    // with an exit status.
    EXPECT_FALSE(tools.Run({.path = "/usr/sbin/scutil"}));
    EXPECT_EQ(tools.Snapshot().services[0].dns, std::vector<std::string>{"192.168.1.1"});
}

}  // namespace
}  // namespace wardlet::platform::fake
