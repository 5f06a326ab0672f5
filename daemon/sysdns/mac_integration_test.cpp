#include "sysdns/mac_integration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/testing/fake_interface_provider.hpp"
#include "platform/testing/fake_mac_tools.hpp"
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
    EXPECT_FALSE(ToolsPresent(root.path()));
    fake::Install(root.path(), WARDLET_FAKE_MAC_TOOL, fake::TypicalMac());
    ASSERT_TRUE(ToolsPresent(root.path()));
    std::filesystem::create_directories(root / "etc/pf.anchors");
    wardlet::testing::writeFile(root / "etc/pf.conf", fake::kStockPfConf, 0644);
    wardlet::testing::writeFile(root / "etc/pf.anchors/com.apple", "", 0644);

    platform::ProcessRunner runner;
    platform::FakeInterfaceProvider ifs{std::vector<platform::NetInterface>{}};
    MacIntegration mac({.runner = runner, .interfaces = ifs, .root = root.path(), .dataDir = data.path()});
    EXPECT_THAT(mac.ReadSystemResolvers(), ElementsAre("192.168.1.1:53"));

    ASSERT_TRUE(mac.EnablePF(5300, ""));
    EXPECT_TRUE(mac.PFEnabled());
    EXPECT_TRUE(mac.PFRuleActive(5300));
    ASSERT_TRUE(mac.Apply(data.path()));
    EXPECT_TRUE(mac.SysDNSWanted());
    EXPECT_EQ(fake::LoadState(root.path()).services[0].dns, std::vector<std::string>{"127.0.0.1"});

    ASSERT_TRUE(mac.Restore(data.path()));
    EXPECT_FALSE(mac.SysDNSWanted());
    ASSERT_TRUE(mac.DisablePF());
    EXPECT_FALSE(mac.PFEnabled());
    auto state = fake::LoadState(root.path());
    EXPECT_EQ(state.services[0].dns, std::vector<std::string>{"192.168.1.1"});
    EXPECT_FALSE(state.pfEnabled);
    EXPECT_FALSE(mac.PFLeftOver());
}

// Records the steps ApplyNetwork takes, failing those it is told to.
class StepRecorder final : public Integration {
public:
    std::vector<std::string> steps;
    std::set<std::string> failing;

    Status step(std::string name) {
        steps.push_back(name);
        if (failing.contains(name)) return fail(name + " failed");
        return {};
    }
    Status EnablePF(int port, std::string_view lanIf) override {
        return step("enable " + std::to_string(port) + " " + std::string(lanIf));
    }
    Status DisablePF() override { return step("disable"); }
    bool HasBackup(const std::filesystem::path&) override { return false; }
    Status Apply(const std::filesystem::path&) override { return step("apply"); }
    Status Restore(const std::filesystem::path&) override { return step("restore"); }
    bool PFRuleActive(int) override { return false; }
    bool PFEnabled() override { return false; }
    bool PFLeftOver() override { return false; }
    bool SysDNSWanted() override { return false; }
    ResolverList ReadSystemResolvers() override { return {}; }
    DomainResolvers ReadDomainResolvers() override { return {}; }
};

TEST(ApplyNetwork, OrderAndJoinedFailures) {
    struct Row {
        const char* name;
        model::NetworkReq req;
        std::set<std::string> failing;
        std::vector<std::string> steps;
        std::string error;
    };
    const Row rows[] = {
        {"on: pf first", {.PF = true, .SysDNS = true, .LanIf = "en0", .RemoteDNS = {}}, {}, {"enable 5300 en0", "apply"}, ""},
        {"on with failing pf: services untouched", {.PF = true, .SysDNS = true, .LanIf = {}, .RemoteDNS = {}},
         {"enable 5300 "}, {"enable 5300 "}, "enable 5300  failed"},
        {"off: DNS first, both run", {.PF = false, .SysDNS = false, .LanIf = {}, .RemoteDNS = {}},
         {"restore"}, {"restore", "disable"}, "restore failed"},
        {"both fail: DNS first in the text", {.PF = false, .SysDNS = false, .LanIf = {}, .RemoteDNS = {}},
         {"restore", "disable"}, {"restore", "disable"}, "restore failed\ndisable failed"},
        {"only lan_if: nothing", {.PF = {}, .SysDNS = {}, .LanIf = "en0", .RemoteDNS = {}}, {}, {}, ""},
    };
    for (const auto& r : rows) {
        StepRecorder rec;
        rec.failing = r.failing;
        auto st = ApplyNetwork(rec, r.req, "/data", 5300);
        EXPECT_EQ(rec.steps, r.steps) << r.name;
        EXPECT_EQ(st ? "" : st.error().message(), r.error) << r.name;
    }
}

}  // namespace
}  // namespace wardlet::sysdns
