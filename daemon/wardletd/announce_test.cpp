/*
 * Checks the announcement from command line to registration: each test loads a real configuration
 * through ConfigHarness, derives the ports and compares what comes out. The first tests look at
 * the TXT records and the service as plain values. The later ones run Announce against a fake
 * announcer and check its records, the log lines and the returned pointer together.
 */
#include "wardletd/announce.hpp"

#include <gtest/gtest.h>

#include "platform/testing/fake_dnssd.hpp"
#include "wardletd/config_test_support.hpp"

namespace wardlet::wardletd {
namespace {

using Strings = std::vector<std::string>;

TEST(AnnouncementTXT, Table) {
    struct Case {
        const char* name;
        Strings args;
        Strings txt;
    };
    // The rows fix which DNS port is told: -dns-public-port first, then 53 under -pf, then the
    // port of -dns. So -pf with -pf-port 5300 still tells 53, while adding a public port of 5354
    // tells 5354.
    const Case cases[] = {
        {"DoH on a numeric port",
         {"-advertise", "-http", "0.0.0.0:8553", "-doh", "-doh-autocert-domain", "x.example",
          "-doh-addr", ":8443"},
         {"dns=53", "v=1", "doh=8443"}},
        {"DoH port as a service name",
         {"-advertise", "-http", "0.0.0.0:8553", "-doh", "-doh-autocert-domain", "x.example",
          "-doh-addr", ":https"},
         {"dns=53", "v=1"}},
        {"DoH address without -doh", {"-doh-addr", ":8443"}, {"dns=53", "v=1"}},
        {"port of -dns", {"-dns", "127.0.0.1:5353"}, {"dns=5353", "v=1"}},
        {"pf tells 53", {"-pf", "-pf-port", "5300"}, {"dns=53", "v=1"}},
        {"public port wins over pf", {"-pf", "-dns-public-port", "5354"}, {"dns=5354", "v=1"}},
        {"public port wins over -dns",
         {"-dns", ":5300", "-dns-public-port", "5354"},
         {"dns=5354", "v=1"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new harness for each row, so no row sees the configuration of the one before.
        ConfigHarness h;
        h.writeConfig("{}");
        auto c = h.load(tc.args);
        ASSERT_TRUE(c) << c.error().message;
        EXPECT_EQ(AnnouncementTXT(*c, derive(*c)), tc.txt);
    }
}

TEST(AnnouncementService, NameTypeDomainAndAPIPort) {
    ConfigHarness h;
    h.writeConfig("{}");
    auto c = h.load({"-advertise", "-http", "0.0.0.0:8553", "-name", "box"});
    ASSERT_TRUE(c) << c.error().message;
    auto info = AnnouncementService(*c, derive(*c));
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(*info, (platform::ServiceInfo{.name = "box",
                                            .type = "_wardlet._tcp",
                                            .domain = "local.",
                                            .port = 8553,
                                            .txt = {"dns=53", "v=1"}}));

    // The configuration refuses such a port; the announcement still checks.
    Derived far = derive(*c);
    far.announcedAPIPort = 70000;
    auto refused = AnnouncementService(*c, far);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "API port 70000 out of range");
}

// Holds the announcer and the log outside run, so a test can prepare a failure beforehand and look
// at both afterwards. The harness and the configuration are gone once run returns, while the
// registration lives on.
struct AnnounceRun {
    platform::testing::FakeServiceAnnouncer announcer;
    Strings logs;

    std::unique_ptr<platform::Registration> run(Strings args) {
        ConfigHarness h;
        h.writeConfig("{}");
        auto c = h.load(std::move(args));
        // ASSERT_TRUE cannot be used in a function that returns a value, hence the check and the
        // early return.
        EXPECT_TRUE(c) << c.error().message;
        if (!c) return nullptr;
        return Announce(announcer, *c, derive(*c),
                        [&](std::string_view line) { logs.emplace_back(line); });
    }
};

TEST(Announce, RegistersAndWithdrawsWhenDropped) {
    AnnounceRun r;
    // The quotes in the name tell the two uses apart: the log line shows it escaped, the
    // registered service keeps it as given.
    auto registration = r.run({"-advertise", "-http", "0.0.0.0:8553", "-name", "my \"box\""});
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(r.logs, Strings{R"(advertising "my \"box\"" as _wardlet._tcp on port 8553)"});
    auto records = r.announcer.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].info.name, "my \"box\"");
    EXPECT_FALSE(records[0].withdrawn);
    // Dropping the pointer is the only step that withdraws. The earlier copy of the records would
    // not show it, so they are fetched again.
    registration.reset();
    EXPECT_TRUE(r.announcer.records()[0].withdrawn);
}

TEST(Announce, FailureIsLoggedAndStartUpGoesOn) {
    AnnounceRun r;
    // Set before run, since registration happens inside it. The text must reach the log unchanged
    // behind "bonjour: ".
    r.announcer.FailWith(Error("DNSServiceRegister: error -65537"));
    EXPECT_EQ(r.run({"-advertise", "-http", "0.0.0.0:8553"}), nullptr);
    EXPECT_EQ(r.logs, Strings{"bonjour: DNSServiceRegister: error -65537"});
    EXPECT_TRUE(r.announcer.records().empty());
}

TEST(Announce, WithoutAdvertiseOnlyTellsOfDiscovery) {
    AnnounceRun r;
    // The address is not a loopback one, yet without -advertise nothing may be registered.
    EXPECT_EQ(r.run({"-http", "0.0.0.0:8553"}), nullptr);
    EXPECT_EQ(r.logs, Strings{"discovery: GET http://0.0.0.0:8553/api/discovery works, but this "
                              "server is not announced on the network (use -advertise with a "
                              "non-loopback -http)"});
    EXPECT_TRUE(r.announcer.records().empty());
}

}  // namespace
}  // namespace wardlet::wardletd
