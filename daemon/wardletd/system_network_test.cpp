// wardletd against the fake macOS tools installed under a fake system root:
// what a run or its API changes of the machine's network is undone at
// shutdown, and what a crashed run left behind is undone at the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "platform/testing/fake_mac_tools.hpp"
#include "store/store.hpp"
#include "testing/curl_fetch.hpp"
#include "testing/daemon_process.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/files.hpp"
#include "testing/free_port.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::wardletd {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fake = platform::fake;

// Runs the real daemon binary as a child process against a throwaway system root. Tests see the
// outcome from outside: through the fake machine's saved state, the daemon's log, its files and
// its HTTP API. Each test gets fresh directories, and a second start() within a test reuses them,
// which is how one run meets what another left.
class SystemNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        // No list to download: nothing may leave this machine.
        auto st = store::Store::Open(tmp / "data");
        ASSERT_TRUE(st) << st.error().message();
        auto all = (*st)->Lists();
        ASSERT_TRUE(all);
        for (const auto& l : *all) ASSERT_TRUE((*st)->DeleteList(l.ID));
        // The daemon opens the same data directory from its own process, so this handle is closed
        // first.
        ASSERT_TRUE((*st)->Close());
        std::filesystem::create_directories(root / "etc/pf.anchors");
        wardlet::testing::writeFile(root / "etc/pf.conf", fake::kStockPfConf, 0644);
        wardlet::testing::writeFile(root / "etc/pf.anchors/com.apple", "", 0644);
        // Puts the fake tools and the machine's starting state in place; this has to come before
        // start().
        fake::Install(root.path(), WARDLET_FAKE_MAC_TOOL, fake::TypicalMac());
    }

    // Starts the daemon with the shared flags followed by extra. The default DNS address has port
    // 0, which lets the system pick a free port; tests that redirect to the DNS listener through
    // the API pass a known port instead.
    std::unique_ptr<testing::DaemonProcess> start(std::vector<std::string> extra, std::string dns = "127.0.0.1:0") {
        std::vector<std::string> a = {"-data", (tmp / "data").string(), "-config", (tmp / "config.json").string(),
                                      "-http", "127.0.0.1:" + std::to_string(apiPort), "-dns", dns,
                                      "-upstream", upstream.Address(), "-category-catalog-url="};
        a.insert(a.end(), extra.begin(), extra.end());
        return std::make_unique<testing::DaemonProcess>(WARDLETD_BINARY, a,
                                                        std::vector<std::string>{"WARDLET_SYSTEM_ROOT=" + root.path().string()});
    }

    // Loads the state afresh on each call. A saved result is a snapshot, so call again after the
    // daemon has acted.
    fake::State state() { return fake::LoadState(root.path()); }

    // SIGTERM, a clean exit, and the fake machine's network as it was before the run.
    void stopAndExpectStock(testing::DaemonProcess& d) {
        d.Signal(SIGTERM);
        // The state is read only after the process has exited, when its undo steps are over.
        EXPECT_EQ(d.Wait(30s), 0) << d.Log();
        auto off = state();
        EXPECT_FALSE(off.pfEnabled);
        EXPECT_THAT(off.tokens, IsEmpty());
        EXPECT_THAT(off.services[0].dns, ElementsAre("192.168.1.1"));
        // The backup exists only while the DNS settings are changed, so a leftover file would mean
        // an unfinished restore.
        EXPECT_FALSE(std::filesystem::exists(tmp / "data/dns-backup.json"));
        EXPECT_EQ(wardlet::testing::readFile(root / "etc/pf.anchors/com.local.dunmarrow"), "");
    }

    // A request to the daemon's API with its token.
    testing::FetchResult api(const std::string& method, const std::string& target, const std::string& body = "") {
        // Reads the token file again for each request, so the daemon must have written it by then.
        // The extraction below stops at whitespace and so drops a trailing newline.
        std::ifstream in(tmp / "data/api-token");
        std::string token;
        in >> token;
        return testing::Fetch({.url = "http://127.0.0.1:" + std::to_string(apiPort) + target,
                               .method = method,
                               .body = body,
                               .headers = {"Authorization: Bearer " + token, "Content-Type: application/json"}});
    }

    // The API listens just after its "dashboard on" line: waits until it answers.
    bool apiAnswers() {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            // Status 0 stands for no HTTP answer at all; any real status, even an error, shows
            // that the API is listening.
            if (api("GET", "/healthz").status != 0) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Whether the daemon's anchor, as pf holds it, redirects to port.
    bool anchorRedirectsTo(int port) {
        // Kept in a local because the iterator below points into it.
        auto s = state();
        auto it = s.anchors.find("com.local.dunmarrow");
        // An anchor pf has never loaded counts as no redirect.
        if (it == s.anchors.end()) return false;
        for (const auto& r : it->second.nat)
            if (r.find("-> 127.0.0.1 port " + std::to_string(port)) != std::string::npos) return true;
        return false;
    }

    // tmp holds the daemon's data and config, root the fake machine's files.
    testing::TempDir tmp, root;
    testing::FakeUpstream upstream;
    // Chosen once per test, so that start() and api() agree on the port, also across a restart.
    std::uint16_t apiPort = testing::freePort();
};

TEST_F(SystemNetwork, ShutdownUndoesWhatTheRunChanged) {
    // With -pf the listeners bind 15353 themselves, so the -dns address from start() plays no part
    // here.
    auto d = start({"-pf", "-pf-port", "15353", "-sysdns"});
    ASSERT_TRUE(d->WaitForLine("dashboard on", 30s)) << d->Log();
    ASSERT_TRUE(apiAnswers()) << d->Log();
    EXPECT_THAT(d->Log(), HasSubstr("pf redirect 53 -> 15353 enabled"));
    EXPECT_THAT(api("GET", "/api/pfstatus").body, HasSubstr(R"("pf_port":15353,"pf":true,"pf_active":true,"sysdns":true)"));
    // Checks that the run really changed the network; otherwise the stock state after shutdown
    // would prove nothing.
    auto on = state();
    EXPECT_TRUE(on.pfEnabled);
    EXPECT_THAT(on.services[0].dns, ElementsAre("127.0.0.1"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "data/dns-backup.json"));
    stopAndExpectStock(*d);
}

TEST_F(SystemNetwork, AStartUndoesACrashedRunsLeftovers) {
    auto d = start({"-pf", "-pf-port", "15354", "-sysdns"});
    ASSERT_TRUE(d->WaitForLine("dashboard on", 30s)) << d->Log();
    // SIGKILL cannot be caught, so no shutdown code runs and the redirect and DNS change stay
    // behind.
    d->Signal(SIGKILL);
    (void)d->Wait(10s);
    // The premise of the test: without a leftover, the second start would have nothing to undo.
    ASSERT_TRUE(state().pfEnabled);

    // Both features are off, so this run has no reason to touch the network except to clean up.
    auto again = start({"-pf=false", "-sysdns=false"});
    ASSERT_TRUE(again->WaitForLine("dashboard on", 30s)) << again->Log();
    EXPECT_THAT(again->Log(), HasSubstr("pf: removing the redirect an earlier run left behind"));
    EXPECT_THAT(again->Log(), HasSubstr("sysdns: restoring the network services an earlier run changed"));
    // Read while the second daemon is still running, which shows that the start did the undoing
    // and not the shutdown.
    auto s = state();
    EXPECT_FALSE(s.pfEnabled);
    EXPECT_THAT(s.services[0].dns, ElementsAre("192.168.1.1"));
    again->Signal(SIGTERM);
    EXPECT_EQ(again->Wait(30s), 0) << again->Log();
}

TEST_F(SystemNetwork, AFailingEnableStopsTheStartAndIsUndone) {
    auto s = fake::LoadState(root.path());
    // Makes the fake pfctl fail for this one command. The edited state has to be saved before the
    // daemon starts, since the tools run in other processes.
    s.failures["pfctl -E"] = {.exit = 1, .out = "", .err = "pfctl: Permission denied\n", .hang = false};
    fake::SaveState(root.path(), s);
    auto d = start({"-pf", "-pf-port", "15355", "-sysdns=false"});
    // No signal is sent: the daemon must give up by itself, with exit code 1.
    EXPECT_EQ(d->Wait(30s), 1) << d->Log();
    EXPECT_THAT(d->Log(), HasSubstr("pf: pfctl -E: exit status 1: pfctl: Permission denied"));
    // The failed start must not leave its redirect rules in the anchor file.
    EXPECT_EQ(wardlet::testing::readFile(root / "etc/pf.anchors/com.local.dunmarrow"), "");
}

TEST_F(SystemNetwork, ANewResolverFileIsPickedUpByTheWatcher) {
    auto d = start({"-pf=false", "-sysdns=false"});
    ASSERT_TRUE(d->WaitForLine("dashboard on", 30s)) << d->Log();
    // Created while missing: the watch on /etc moves onto the new directory.
    std::filesystem::create_directories(root / "etc/resolver");
    wardlet::testing::writeFile(root / "etc/resolver/corp.example", "nameserver 10.0.0.53\n", 0644);
    EXPECT_TRUE(d->WaitForLine(R"(per-domain resolver updated: corp\.example -> \[10\.0\.0\.53:53\])", 10s)) << d->Log();
    d->Signal(SIGTERM);
    EXPECT_EQ(d->Wait(30s), 0) << d->Log();
}

TEST_F(SystemNetwork, TheAPIRoutesTheMachinesDNSAndShutdownUndoesIt) {
    const int port = testing::freePort();
    // DNS listens on the very port that -pf-port names, because the API refuses a redirect to a
    // port where DNS is not served.
    auto d = start({"-pf=false", "-sysdns=false", "-pf-port", std::to_string(port)}, "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(d->WaitForLine("dashboard on", 30s)) << d->Log();
    ASSERT_TRUE(apiAnswers()) << d->Log();
    EXPECT_THAT(api("GET", "/api/pfstatus").body, HasSubstr(R"("pf":false,"pf_active":false)"));

    auto on = api("POST", "/api/network", R"({"pf":true})");
    EXPECT_EQ(on.status, 204) << on.body << d->Log();
    // Two separate conditions: the anchor must hold the rule, and pf must be enabled for it to
    // take effect.
    EXPECT_TRUE(anchorRedirectsTo(port));
    EXPECT_TRUE(state().pfEnabled);
    EXPECT_THAT(api("GET", "/api/pfstatus").body, HasSubstr(R"("pf":true,"pf_active":true)"));
    EXPECT_EQ(api("POST", "/api/network", R"({"pf":false})").status, 204);
    EXPECT_FALSE(anchorRedirectsTo(port));
    EXPECT_THAT(api("GET", "/api/pfstatus").body, HasSubstr(R"("pf":false,"pf_active":false)"));

    EXPECT_EQ(api("POST", "/api/network", R"({"sysdns":true})").status, 204);
    EXPECT_THAT(state().services[0].dns, ElementsAre("127.0.0.1"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "data/dns-backup.json"));
    EXPECT_EQ(api("POST", "/api/network", R"({"sysdns":false})").status, 204);
    EXPECT_THAT(state().services[0].dns, ElementsAre("192.168.1.1"));
    // Turning the setting off restores the old server and removes the backup at once, without
    // waiting for shutdown.
    EXPECT_FALSE(std::filesystem::exists(tmp / "data/dns-backup.json"));

    // What the API turns on, shutdown turns off.
    EXPECT_EQ(api("POST", "/api/network", R"({"pf":true,"sysdns":true})").status, 204);
    // Confirms there is something to undo before the shutdown check.
    ASSERT_TRUE(state().pfEnabled);
    stopAndExpectStock(*d);
}

TEST_F(SystemNetwork, TwoConcurrentChangesRunOneAfterTheOther) {
    const int port = testing::freePort();
    auto d = start({"-pf=false", "-sysdns=false", "-pf-port", std::to_string(port)}, "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(d->WaitForLine("dashboard on", 30s)) << d->Log();
    ASSERT_TRUE(apiAnswers()) << d->Log();
    // Each request gets its own thread, so both can reach the daemon at the same time. Either may
    // win, and the checks below accept both orders.
    auto pf = std::async(std::launch::async, [&] { return api("POST", "/api/network", R"({"pf":true})"); });
    auto dns = std::async(std::launch::async, [&] { return api("POST", "/api/network", R"({"sysdns":true})"); });
    EXPECT_EQ(pf.get().status, 204);
    EXPECT_EQ(dns.get().status, 204);
    // Each change's tool calls form one block: pfctl for the one,
    // networksetup for the other.
    std::string order;
    // Reduces the recorded tool calls to one letter per relevant call. They are read before
    // SIGTERM, so the calls made by the shutdown are not counted.
    for (const auto& c : state().calls) {
        if (c.starts_with("pfctl -f") || c.starts_with("pfctl -E")) order += 'p';
        if (c.starts_with("networksetup -setdnsservers") || c.starts_with("networksetup -listallnetworkservices"))
            order += 'n';
    }
    // Counts the places where neighbouring letters differ: "ppnn" or "nnpp" gives 1, while an
    // interleaved "pnpn" gives 3. A result of 0 fails too, as it means at least one change ran
    // none of these tools.
    int switches = 0;
    for (std::size_t i = 1; i < order.size(); ++i) switches += order[i] != order[i - 1];
    EXPECT_EQ(switches, 1) << order;
    d->Signal(SIGTERM);
    EXPECT_EQ(d->Wait(30s), 0) << d->Log();
    EXPECT_FALSE(state().pfEnabled);
    EXPECT_THAT(state().services[0].dns, ElementsAre("192.168.1.1"));
}

TEST_F(SystemNetwork, ARedirectToAPortNobodyServesIsRefused) {
    // DNS listens on a port the system picked, so nothing answers on 15356.
    auto d = start({"-pf=false", "-sysdns=false", "-pf-port", "15356"});
    ASSERT_TRUE(d->WaitForLine("dashboard on", 30s)) << d->Log();
    ASSERT_TRUE(apiAnswers()) << d->Log();
    auto got = api("POST", "/api/network", R"({"pf":true})");
    EXPECT_EQ(got.status, 500);
    EXPECT_EQ(got.body, "DNS is not served on 127.0.0.1:15356\n");
    EXPECT_FALSE(state().pfEnabled);
    auto calls = state().calls;
    // The refusal must come before any tool runs: no pfctl call of any kind may be on record, not
    // merely none that succeeded.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("pfctl"); }), 0);
    d->Signal(SIGTERM);
    EXPECT_EQ(d->Wait(30s), 0) << d->Log();
}

}  // namespace
}  // namespace wardlet::wardletd
