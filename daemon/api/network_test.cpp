// The network routes over the daemon's sysdns integration: a system without
// the tools, a recording integration, and the macOS integration on the fake
// tools with the periodic re-apply on a fake clock.
#include "api/network.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/api_fixture.hpp"
#include "platform/testing/fake_interface_provider.hpp"
#include "platform/testing/fake_mac_tools.hpp"
#include "sysdns/mac_integration.hpp"
#include "sysdns/testing/fake_integration.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::api {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ApiFixture;
namespace fake = platform::fake;

// The fixture gets no integration here, and one server takes the rows in turn, so a refused row
// must leave nothing behind that changes the next answer. Taking the redirect away succeeds
// because there can be none, while sysdns is refused in both directions.
TEST(APINetwork, ASystemWithoutTheToolsRefusesWhatItCannotDo) {
    ApiFixture f;
    struct Row {
        const char* name;
        const char* body;
        int status;
        const char* text;
    };
    const Row rows[] = {
        {"pf on", R"({"pf":true})", 500, "not supported on this system\n"},
        {"sysdns on", R"({"sysdns":true})", 500, "not supported on this system\n"},
        {"sysdns off", R"({"sysdns":false})", 500, "not supported on this system\n"},
        {"pf off: nothing to remove", R"({"pf":false})", 204, ""},
    };
    for (const auto& r : rows) {
        auto got = f.Admin("POST", "/api/network", r.body);
        EXPECT_EQ(got.status, r.status) << r.name;
        EXPECT_EQ(got.body, r.text) << r.name;
    }
}

// When both are switched together, the redirect goes up before system DNS is pointed at the
// daemon, and DNS is restored before the redirect is removed. Reversing either order would leave
// system DNS aimed at a redirect that is not there.
TEST(APINetwork, ChangesGoThroughTheIntegrationInOrder) {
    struct Row {
        const char* name;
        const char* body;
        // Steps armed to fail, matched by their recorded text. With no interface that text ends in
        // a blank, so "enable 5300 " is the step and its error reads "enable 5300  failed" with
        // two blanks.
        std::vector<std::string> failing;
        int status;
        const char* text;
        // A failing step is recorded as well. Switching on stops at the first failure; switching
        // off goes on, so "disable" follows a failed "restore" and both errors reach the answer.
        std::vector<std::string> steps;
        const char* pfstatus;  // part of GET /api/pfstatus afterwards
    };
    const Row rows[] = {
        {"on: pf first", R"({"pf":true,"sysdns":true})", {}, 204, "", {"check ", "enable 5300 ", "apply"},
         R"("pf_port":5300,"pf":true,"pf_active":false,"sysdns":true)"},
        {"on through a LAN interface", R"({"pf":true,"lan_if":"en0"})", {}, 204, "", {"check en0", "enable 5300 en0"},
         R"("pf":true)"},
        {"off: DNS first, failures joined", R"({"pf":false,"sysdns":false})", {"restore", "disable"}, 500,
         "restore failed\ndisable failed\n", {"restore", "disable"}, R"("pf_port":5300,"pf":false,"pf_active":false,"sysdns":false)"},
        {"a bad lan_if before any step", R"({"pf":true,"sysdns":false,"lan_if":"bad0"})", {"check bad0"}, 500,
         "check bad0 failed\n", {"check bad0"}, R"("pf":false)"},
        {"a failing pf keeps the services", R"({"pf":true,"sysdns":true})", {"enable 5300 "}, 500,
         "enable 5300  failed\n", {"check ", "enable 5300 "}, R"("sysdns":false)"},
        {"remote_dns alone: no step", R"({"remote_dns":""})", {}, 204, "", {}, R"("pf":false)"},
    };
    for (const auto& r : rows) {
        // A new integration and server for each row, so recorded steps and kept flags start empty.
        // The integration is declared first because the fixture holds a pointer to it and must be
        // destroyed before it.
        sysdns::testing::FakeIntegration sys;
        for (const auto& s : r.failing) sys.Fail(s);
        ApiFixture f({.system = &sys});
        auto got = f.Admin("POST", "/api/network", r.body);
        EXPECT_EQ(got.status, r.status) << r.name;
        EXPECT_EQ(got.body, r.text) << r.name;
        EXPECT_EQ(sys.Steps(), r.steps) << r.name;
        EXPECT_THAT(f.Admin("GET", "/api/pfstatus").body, HasSubstr(r.pfstatus)) << r.name;
    }
}

// The reported "pf" is the flag kept from requests or-ed with the live test of the rule. No POST
// is made here, so the true can come from the live test alone.
TEST(APINetwork, PFActiveIsReadThroughTheRedirectTest) {
    sysdns::testing::FakeIntegration sys;
    sys.SetActivePorts({5300});
    ApiFixture f({.system = &sys});
    auto got = f.Admin("GET", "/api/pfstatus");
    EXPECT_EQ(got.status, 200);
    // A rule loaded by anyone counts as pf on, whatever this run was told.
    EXPECT_THAT(got.body, HasSubstr(R"("pf_port":5300,"pf":true,"pf_active":true,"sysdns":false)"));
    // One status read asks once, about the same port it reports as pf_port.
    EXPECT_THAT(sys.AskedPorts(), ElementsAre(5300));
}

TEST(APINetwork, ARedirectToAPortNobodyServesIsRefused) {
    sysdns::testing::FakeIntegration sys;
    ApiFixture f({.system = &sys, .servesLoopback = false});
    auto got = f.Admin("POST", "/api/network", R"({"pf":true,"sysdns":true})");
    EXPECT_EQ(got.status, 500);
    EXPECT_EQ(got.body, "DNS is not served on 127.0.0.1:5300\n");
    // The interface check comes before the question whether the port is served, so it is the one
    // step on record. The body asks for sysdns too, but the refusal comes before either change is
    // tried.
    EXPECT_EQ(sys.Steps(), std::vector<std::string>{"check "});
    // Taking a redirect away needs nobody to serve.
    EXPECT_EQ(f.Admin("POST", "/api/network", R"({"pf":false})").status, 204);
}

TEST(APINetwork, ClosedRefusesLaterChanges) {
    sysdns::testing::FakeIntegration sys;
    ApiFixture f({.system = &sys});
    // Close comes before the request, so the empty step list below shows that the refusal is made
    // before the integration is touched.
    f.network.Close();
    auto got = f.Admin("POST", "/api/network", R"({"sysdns":true})");
    EXPECT_EQ(got.status, 500);
    EXPECT_EQ(got.body, "shutting down\n");
    EXPECT_TRUE(sys.Steps().empty());
}

// The macOS integration on the in-process fake tools: the 30 s re-apply
// follows the API's last choice.
class NetworkReapply : public ::testing::Test {
protected:
    // Reads the fake system's own state, so a test sees what the machine would use and not what
    // the daemon believes it has set.
    std::vector<std::string> wifi() { return tools.Snapshot().services[0].dns; }
    // Plays another program: the state is edited directly, without a request to the daemon, which
    // can notice it at a later re-apply.
    void userSets(std::string server) {
        tools.Change([&](fake::State& s) { s.services[0].dns = {server}; });
    }
    // A running total that includes the commands of earlier requests, so a test compares two
    // readings.
    int sets() { return tools.Calls("networksetup -setdnsservers"); }

    // The order of the members matters: the tools work in root's directory, mac is built from the
    // tools and the interfaces, and the fixture points to mac. Destruction runs the other way, so
    // nothing outlives what it uses.
    wardlet::testing::TempDir root;
    fake::FakeMacTools tools{root.path(), fake::TypicalMac()};
    platform::FakeInterfaceProvider ifs{std::vector<platform::NetInterface>{}};
    sysdns::MacIntegration mac{{.runner = tools, .interfaces = ifs, .root = root.path(), .dataDir = root.path()}};
    ApiFixture f{{.system = &mac}};
};

// The clock moves by hand and the test calls ReapplyDue itself, so nothing depends on real time.
// The steps add up: 29 s is one short of the interval and leaves the foreign server alone, and one
// more second makes the re-apply due.
TEST_F(NetworkReapply, WhileWantedAnotherProgramsChangeIsUndoneEvery30s) {
    ASSERT_EQ(f.Admin("POST", "/api/network", R"({"sysdns":true})").status, 204);
    EXPECT_THAT(wifi(), ElementsAre("127.0.0.1"));
    userSets("8.8.8.8");
    f.clock.Advance(29s);
    f.network.ReapplyDue(f.DataDir());
    EXPECT_THAT(wifi(), ElementsAre("8.8.8.8"));
    f.clock.Advance(1s);
    f.network.ReapplyDue(f.DataDir());
    EXPECT_THAT(wifi(), ElementsAre("127.0.0.1"));
}

TEST_F(NetworkReapply, AfterTheAPIsSysdnsOffItDoesNothing) {
    ASSERT_EQ(f.Admin("POST", "/api/network", R"({"sysdns":true})").status, 204);
    ASSERT_EQ(f.Admin("POST", "/api/network", R"({"sysdns":false})").status, 204);
    EXPECT_THAT(wifi(), ElementsAre("192.168.1.1"));
    // Taken after both POSTs, so that a re-apply alone could raise the count.
    const int before = sets();
    // Each round moves 31 s, past the 30 s interval, so a re-apply that was still wanted would be
    // due in all three.
    for (int i = 0; i < 3; ++i) {
        f.clock.Advance(31s);
        f.network.ReapplyDue(f.DataDir());
    }
    EXPECT_EQ(sets(), before);
    EXPECT_THAT(wifi(), ElementsAre("192.168.1.1"));
    EXPECT_FALSE(std::filesystem::exists(f.DataDir() / "dns-backup.json"));
}

}  // namespace
}  // namespace wardlet::api
