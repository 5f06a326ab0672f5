/*
 * Tests the Mac integration at three depths. The first test starts installed fake tools as real
 * processes and goes through enable, apply, restore and disable, checking the fake's stored state
 * on the way. The second runs ApplyNetwork against a recording fake, so only the order of the
 * steps and the joined error text matter. The last one asks CheckRedirect about good and bad
 * interface names and makes sure that no tool is run for it.
 */
#include "sysdns/mac_integration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "base/ip.hpp"

#include "platform/testing/fake_interface_provider.hpp"
#include "platform/testing/fake_mac_tools.hpp"
#include "sysdns/testing/fake_integration.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::sysdns {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fake = platform::fake;

// The whole integration through the real process runner against the fake
// tools installed under a fake root, as wardletd runs them.
TEST(MacIntegration, RealRunnerAgainstInstalledFakeTools) {
    wardlet::testing::TempDir root, data;
    // Checked before and after the install, so a ToolsPresent that looked outside the given root,
    // at the real system's tools, would show up on a Mac.
    EXPECT_FALSE(ToolsPresent(root.path()));
    fake::Install(root.path(), WARDLET_FAKE_MAC_TOOL, fake::TypicalMac());
    ASSERT_TRUE(ToolsPresent(root.path()));
    std::filesystem::create_directories(root / "etc/pf.anchors");
    wardlet::testing::writeFile(root / "etc/pf.conf", fake::kStockPfConf, 0644);
    wardlet::testing::writeFile(root / "etc/pf.anchors/com.apple", "", 0644);

    platform::ProcessRunner runner;
    // An empty interface list is enough, since EnablePF gets no LAN interface below.
    platform::FakeInterfaceProvider ifs{std::vector<platform::NetInterface>{}};
    MacIntegration mac({.runner = runner, .interfaces = ifs, .root = root.path(), .dataDir = data.path()});
    EXPECT_THAT(mac.ReadSystemResolvers(), ElementsAre("192.168.1.1:53"));

    ASSERT_TRUE(mac.EnablePF(5300, ""));
    EXPECT_TRUE(mac.PFEnabled());
    EXPECT_TRUE(mac.PFRuleActive(5300));
    ASSERT_TRUE(mac.Apply(data.path()));
    EXPECT_TRUE(mac.SysDNSWanted());
    // The state is read back from the fake root, so this sees what the tool process stored and not
    // what the integration believes.
    EXPECT_EQ(fake::LoadState(root.path()).services[0].dns, std::vector<std::string>{"127.0.0.1"});

    ASSERT_TRUE(mac.Restore(data.path()));
    EXPECT_FALSE(mac.SysDNSWanted());
    ASSERT_TRUE(mac.DisablePF());
    EXPECT_FALSE(mac.PFEnabled());
    auto state = fake::LoadState(root.path());
    // The address from before Apply is back, which shows that the backup went through the file in
    // the data directory and out again.
    EXPECT_EQ(state.services[0].dns, std::vector<std::string>{"192.168.1.1"});
    EXPECT_FALSE(state.pfEnabled);
    EXPECT_FALSE(mac.PFLeftOver());
}

TEST(ApplyNetwork, OrderAndJoinedFailures) {
    struct Row {
        const char* name;
        model::NetworkReq req;
        // Step texts that the fake is told to fail.
        std::vector<std::string> failing;
        // Step texts expected, in this order; a step missing here must not have run.
        std::vector<std::string> steps;
        std::string error;
    };
    // Turning on goes check, enable, apply and stops at the first failure, so DNS is never pointed
    // at a port without a redirect. Turning off goes restore, disable and runs both whatever
    // fails, joining the texts with a newline. An unset field asks for no step. The trailing space
    // in "enable 5300 " is the empty LAN name.
    const Row rows[] = {
        {"on: pf first", {.PF = true, .SysDNS = true, .LanIf = "en0", .RemoteDNS = {}}, {},
         {"check en0", "enable 5300 en0", "apply"}, ""},
        {"on with failing pf: services untouched", {.PF = true, .SysDNS = true, .LanIf = {}, .RemoteDNS = {}},
         {"enable 5300 "}, {"check ", "enable 5300 "}, "enable 5300  failed"},
        {"off: DNS first, both run", {.PF = false, .SysDNS = false, .LanIf = {}, .RemoteDNS = {}},
         {"restore"}, {"restore", "disable"}, "restore failed"},
        {"both fail: DNS first in the text", {.PF = false, .SysDNS = false, .LanIf = {}, .RemoteDNS = {}},
         {"restore", "disable"}, {"restore", "disable"}, "restore failed\ndisable failed"},
        {"only lan_if: nothing", {.PF = {}, .SysDNS = {}, .LanIf = "en0", .RemoteDNS = {}}, {}, {}, ""},
        {"a bad lan_if before the DNS step", {.PF = true, .SysDNS = false, .LanIf = "bad0", .RemoteDNS = {}},
         {"check bad0"}, {"check bad0"}, "check bad0 failed"},
        {"pf off checks no interface", {.PF = false, .SysDNS = {}, .LanIf = "bad0", .RemoteDNS = {}},
         {"check bad0"}, {"disable"}, ""},
    };
    for (const auto& r : rows) {
        testing::FakeIntegration rec;
        for (const auto& f : r.failing) rec.Fail(f);
        // The port 5300 given here is the one that appears in the enable steps.
        auto st = ApplyNetwork(rec, r.req, "/data", 5300);
        EXPECT_EQ(rec.Steps(), r.steps) << r.name;
        EXPECT_EQ(st ? "" : st.error().message(), r.error) << r.name;
    }
}

TEST(MacIntegration, CheckRedirectNamesTheInterfaceProblem) {
    // Used in place of a process runner, so it can also tell whether a tool was called.
    platform::fake::FakeMacTools tools("/", fake::TypicalMac());
    platform::FakeInterfaceProvider ifs{std::vector<platform::NetInterface>{
        {.name = "en0", .index = 1, .up = true, .multicast = true, .loopback = false, .addresses = {{.ip = *base::parseIP("192.168.1.20"), .prefixLength = 24}}},
        {.name = "utun0", .index = 2, .up = true, .multicast = false, .loopback = false, .addresses = {{.ip = *base::parseIP("fd00::1"), .prefixLength = 64}}},
    }};
    MacIntegration mac({.runner = tools, .interfaces = ifs, .root = "/", .dataDir = "/nonexistent"});
    EXPECT_TRUE(mac.CheckRedirect(""));
    EXPECT_TRUE(mac.CheckRedirect("en0"));
    // utun0 exists and is up but has only fd00::1, so the error must name the missing IPv4 address
    // and not a missing interface.
    EXPECT_EQ(mac.CheckRedirect("utun0").error().message(), "no IPv4 address on utun0");
    EXPECT_THAT(mac.CheckRedirect("en9").error().message(), HasSubstr("no such interface"));
    // A text that cannot be an interface name gets its own error, apart from en9, which is well
    // formed but unknown.
    EXPECT_THAT(mac.CheckRedirect("en0;pass all").error().message(), HasSubstr("not an interface name"));
    // The answers come from the interface list alone; a check must not touch pf or the services.
    EXPECT_TRUE(tools.Snapshot().calls.empty());
}

}  // namespace
}  // namespace wardlet::sysdns
