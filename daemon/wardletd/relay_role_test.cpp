// wardletd -relay end to end: its files, its control API behind the token,
// an orderly stop, and its pf road on the fake system root towards servers at
// 127.0.0.2 and 127.0.0.3 (the probe, WARDLET_RELAY_PROBE, stands in for the
// redirect the fake pf does not carry).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "base/strings.hpp"
#include "platform/testing/fake_mac_tools.hpp"
#include "testing/daemon_process.hpp"
#include "testing/fake_http.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/files.hpp"
#include "testing/free_port.hpp"
#include "testing/raw_http.hpp"
#include "testing/temp_dir.hpp"
#include "testing/udp_ask.hpp"

namespace wardlet::wardletd {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fake = platform::fake;

TEST(RelayRole, ServesItsControlAPIBehindTheTokenAndStops) {
    testing::TempDir tmp, root;
    platform::fake::Install(root.path(), WARDLET_FAKE_MAC_TOOL, platform::fake::TypicalMac());
    const auto port = testing::freePort();
    const std::string control = "127.0.0.1:" + std::to_string(port);
    testing::DaemonProcess d(WARDLETD_BINARY,
                             {"-relay", "-data", (tmp / "data").string(), "-config", (tmp / "config.json").string(),
                              "-relay-control", control, "-relay-dns", "127.0.0.1:" + std::to_string(testing::freePort())},
                             {"WARDLET_SYSTEM_ROOT=" + root.path().string()});
    ASSERT_TRUE(d.WaitForLine("relay: control API on http://" + control, 30s)) << d.Log();
    EXPECT_EQ(testing::readFile(tmp / "data/relay.info"), R"({"control":")" + control + R"("})");
    EXPECT_EQ(testing::modeOf(tmp / "data/relay.token"), 0640u);
    std::string token(base::trim(testing::readFile(tmp / "data/relay.token")));
    ASSERT_EQ(token.size(), 32u);

    auto get = [&](const std::string& auth) {
        testing::RawHttpConn c(port);
        c.send("GET /relay/status HTTP/1.1\r\nHost: " + control + "\r\n" + auth + "Connection: close\r\n\r\n");
        return c.read();
    };
    auto denied = get("");
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 401);
    auto ok = get("Authorization: Bearer " + token + "\r\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_THAT(ok->body, HasSubstr(R"("listening":false)"));

    d.Signal(SIGTERM);
    EXPECT_EQ(d.Wait(30s), 0) << d.Log();
}

// A Wardlet server as the relay sees it: the discovery record and DNS, at one host.
struct FakeServer {
    explicit FakeServer(const std::string& ip)
        : dns(ip), http(
                       [this](const testing::HTTPRequest& r) {
                           if (r.target != "/api/discovery") return testing::HTTPResponse{.status = 404, .headers = {}, .body = ""};
                           return testing::HTTPResponse{
                               .status = 200,
                               .headers = {{"Content-Type", "application/json"}},
                               .body = R"({"name":"office","dns_port":)" + std::to_string(dns.Port()) + "}"};
                       },
                       ip) {}
    std::string dnsAddress() const { return dns.Address(); }
    testing::FakeUpstream dns;
    testing::FakeHTTPServer http;
};

constexpr const char* kOtherAnchor = "com.local.dunmarrow";
constexpr const char* kOtherRule = "rdr pass on lo0 inet proto udp from any to 127.0.0.1 port = 53 -> 127.0.0.1 port 5300";

class RelayOnFakeRoot : public ::testing::Test {
protected:
    void SetUp() override {
        auto mac = fake::TypicalMac();
        mac.anchors[kOtherAnchor].nat = {kOtherRule};  // another program's redirect
        fake::Install(root.path(), WARDLET_FAKE_MAC_TOOL, mac);
        relay = std::make_unique<testing::DaemonProcess>(
            WARDLETD_BINARY,
            std::vector<std::string>{"-relay", "-data", (tmp / "data").string(), "-config", (tmp / "config.json").string(),
                                     "-relay-control", control, "-relay-dns", "127.0.0.1:" + std::to_string(dnsPort)},
            std::vector<std::string>{"WARDLET_SYSTEM_ROOT=" + root.path().string(),
                                     "WARDLET_RELAY_PROBE=" + server2.dnsAddress()});
        ASSERT_TRUE(relay->WaitForLine("relay: control API on", 30s)) << relay->Log();
    }
    void TearDown() override {
        relay->Signal(SIGTERM);
        EXPECT_EQ(relay->Wait(30s), 0) << relay->Log();
    }

    testing::RawHttpResponse call(const std::string& path, const std::string& body = "", const std::string& method = "POST") {
        const std::string token(base::trim(testing::readFile(tmp / "data/relay.token")));
        testing::RawHttpConn c(controlPort);
        c.send(method + " " + path + " HTTP/1.1\r\nHost: " + control + "\r\nAuthorization: Bearer " + token +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        auto r = c.read();
        return r ? *r : testing::RawHttpResponse{};
    }
    std::string status() { return call("/relay/status", "", "GET").body; }
    std::vector<std::string> nat(const std::string& anchor) { return fake::LoadState(root.path()).anchors[anchor].nat; }
    void failing(const std::string& call) {
        auto s = fake::LoadState(root.path());
        s.failures.clear();
        if (!call.empty()) s.failures[call] = {.exit = 1, .out = "", .err = "denied\n", .hang = false};
        fake::SaveState(root.path(), s);
    }
    // Polls the fake pf until the other program's rule ends as wanted.
    bool ruleEndsWith(const std::string& end) {
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
            auto rules = nat(kOtherAnchor);
            if (rules.size() == 1 && rules[0].ends_with(end)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    testing::TempDir tmp, root;
    FakeServer server2{"127.0.0.2"}, server3{"127.0.0.3"};
    std::uint16_t controlPort = testing::freePort();
    std::string control = "127.0.0.1:" + std::to_string(controlPort);
    std::uint16_t dnsPort = testing::freePort();
    std::unique_ptr<testing::DaemonProcess> relay;
};

TEST_F(RelayOnFakeRoot, UpdateRulesPointsTheTakenOverRuleAtTheServerAndATargetMovesIt) {
    ASSERT_EQ(call("/relay/target", R"({"api":")" + server2.http.URL() + R"("})").status, 200) << relay->Log();
    auto conflict = call("/relay/enable", R"({"mode":"pf"})");
    EXPECT_EQ(conflict.status, 409);
    EXPECT_THAT(conflict.body, HasSubstr(R"("conflict":true,"editable":true)"));

    // The companion app's "Update rules": the same enable with takeover.
    auto taken = call("/relay/enable", R"({"mode":"pf","takeover":true})");
    ASSERT_EQ(taken.status, 200) << taken.body << relay->Log();
    EXPECT_THAT(taken.body, HasSubstr(R"("enabled":true)"));
    EXPECT_THAT(taken.body, HasSubstr(R"("mode":"pf")"));
    const std::string to2 = "-> 127.0.0.2 port " + std::to_string(server2.dns.Port());
    ASSERT_THAT(nat(kOtherAnchor), ElementsAre(EndsWith(to2)));
    // Where the rule sends port 53, the server answers.
    auto reply = testing::AskUDP("127.0.0.2", server2.dns.Port(), testing::makeQuery("www.example.org", 1, 0x4242), 2s);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 0x42);

    ASSERT_EQ(call("/relay/target", R"({"api":")" + server3.http.URL() + R"("})").status, 200);
    EXPECT_TRUE(ruleEndsWith("-> 127.0.0.3 port " + std::to_string(server3.dns.Port()))) << nat(kOtherAnchor)[0];

    ASSERT_EQ(call("/relay/disable").status, 200);
    EXPECT_THAT(nat(kOtherAnchor), ElementsAre(kOtherRule));
    EXPECT_THAT(fake::LoadState(root.path()).tokens, IsEmpty());
}

TEST_F(RelayOnFakeRoot, AFailingToolLeavesNothingRunningAndATruthfulStatus) {
    ASSERT_EQ(call("/relay/target", R"({"api":")" + server2.http.URL() + R"("})").status, 200) << relay->Log();
    failing("networksetup -setdnsservers");
    auto relayed = call("/relay/enable", R"({"mode":"relay"})");
    EXPECT_EQ(relayed.status, 500);
    EXPECT_THAT(relayed.body, HasSubstr("networksetup -setdnsservers Wi-Fi 127.0.0.1: exit status 1: denied"));
    EXPECT_THAT(status(), HasSubstr(R"("enabled":false,"error":"setting system DNS: )"));
    EXPECT_THAT(status(), HasSubstr(R"("listening":false,"method":"relay","mode":"")"));
    EXPECT_FALSE(testing::AskUDP("127.0.0.1", dnsPort, testing::makeQuery("www.example.org", 1, 1), 500ms))
        << "no query is forwarded";

    failing("pfctl -E");
    auto pf = call("/relay/enable", R"({"mode":"pf","takeover":true})");
    EXPECT_EQ(pf.status, 500);
    EXPECT_THAT(pf.body, HasSubstr("pfctl -E: exit status 1: denied"));
    EXPECT_THAT(status(), HasSubstr(R"("listening":false,"method":"pf","mode":"")"));
    EXPECT_THAT(nat(kOtherAnchor), ElementsAre(kOtherRule)) << "the other program's rule back as it was";
    EXPECT_THAT(nat("com.apple/com.local.dunmarrow"), IsEmpty());
    auto s = fake::LoadState(root.path());
    EXPECT_THAT(s.tokens, IsEmpty());
    EXPECT_THAT(s.services[0].dns, ElementsAre("192.168.1.1"));
    failing("");
}

}  // namespace
}  // namespace wardlet::wardletd
