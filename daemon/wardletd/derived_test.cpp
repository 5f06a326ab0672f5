/*
 * Runs tables of command lines and environments through ConfigHarness::load and checks what derive
 * and advertiseError make of the loaded configuration. Each row gets its own harness, so settings
 * do not carry over from one row to the next. The environment and an empty JSON config file are
 * put in place before load, because load is where the row's settings are turned into flags.
 * Expected values therefore cover the loader's defaults as well as the arithmetic and fallbacks in
 * derive.
 */
#include "wardletd/derived.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "wardletd/config_test_support.hpp"

namespace wardlet::wardletd {
namespace {

TEST(Derive, Table) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        // Gets the harness's data directory as a second argument, because the expected token,
        // certificate and list paths are built from it.
        std::function<void(const Derived&, const std::string& data)> check;
        // Sets what loadConfig refuses, to see derive's fallback for it.
        std::function<void(Config&)> edit = {};
    };
    // A row that names only arguments and environment leaves edit empty, and the loop then skips
    // it. Rows with an edit change the configuration after load has accepted it.
    const Case cases[] = {
        {"no rate limiter by default",
         {},
         {},
         [](const Derived& d, auto&) { EXPECT_FALSE(d.rateLimit); }},
        {"burst at least 10",
         {"-rate-limit-qps", "3"},
         {},
         [](const Derived& d, auto&) {
             // Twice the rate is 6, which is below the floor of 10, so the floor applies.
             EXPECT_EQ(d.rateLimit, (RateLimit{3, 10}));
         }},
        {"burst twice the rate",
         {"-rate-limit-qps", "7"},
         {},
         [](const Derived& d, auto&) {
             // Twice the rate is 14, already above the floor of 10.
             EXPECT_EQ(d.rateLimit, (RateLimit{7, 14}));
         }},
        {"burst given",
         {"-rate-limit-qps", "3", "-rate-limit-burst", "5"},
         {},
         [](const Derived& d, auto&) {
             // The floor of 10 applies only to a computed burst. A positive burst from the user is
             // kept, even a smaller one.
             EXPECT_EQ(d.rateLimit, (RateLimit{3, 5}));
         }},
        {"burst from the environment",
         {"-rate-limit-qps", "100"},
         {{"WARDLET_RATE_LIMIT_BURST", "-1"}},
         [](const Derived& d, auto&) {
             // A burst of zero or less counts as not given, so it is computed from the rate: 2 *
             // 100 = 200.
             EXPECT_EQ(d.rateLimit, (RateLimit{100, 200}));
         }},
        {"huge rate does not overflow",
         {"-rate-limit-qps", "9223372036854775807"},
         {},
         [](const Derived& d, auto&) {
             // The rate is above half the int64 maximum, so the burst is set to the maximum
             // instead of being doubled. Doubling would overflow a signed integer, which is
             // undefined behaviour.
             EXPECT_EQ(d.rateLimit, (RateLimit{INT64_MAX, INT64_MAX}));
         }},
        {"negative rate is off",
         {"-rate-limit-qps", "-1"},
         {},
         [](const Derived& d, auto&) { EXPECT_FALSE(d.rateLimit); }},
        {"bad rate in the environment is off",
         {},
         {{"WARDLET_RATE_LIMIT_QPS", "abc"}},
         [](const Derived& d, auto&) { EXPECT_FALSE(d.rateLimit); }},
        {"plain DNS listener",
         {"-dns", "127.0.0.1:5353"},
         {},
         [](const Derived& d, auto&) {
             // Without -pf the -dns address is passed on unchanged, and the port told to clients
             // is parsed out of it.
             EXPECT_EQ(d.dnsListen, "127.0.0.1:5353");
             EXPECT_EQ(d.dnsPortTold, 5353);
         }},
        {"default DNS port",
         {},
         {},
         [](const Derived& d, auto&) {
             // An address with an empty host still splits, so 53 is read from the default address
             // here. The next two rows reach 53 through the fallback instead.
             EXPECT_EQ(d.dnsListen, ":53");
             EXPECT_EQ(d.dnsPortTold, 53);
         }},
        {"DNS address without a port tells 53",
         {},
         {},
         [](const Derived& d, auto&) { EXPECT_EQ(d.dnsPortTold, 53); },
         [](Config& c) { c.flags.dns = "127.0.0.1"; }},
        {"DNS port as a service name tells 53",
         {"-dns", ":domain"},
         {},
         [](const Derived& d, auto&) { EXPECT_EQ(d.dnsPortTold, 53); }},
        {"pf on loopback",
         {"-pf", "-pf-port", "5300"},
         {},
         [](const Derived& d, auto&) {
             // With -pf the listeners bind to the pf port and the -dns address is not used.
             // Clients are still told 53, not 5300.
             EXPECT_EQ(d.dnsListen, "127.0.0.1:5300");
             EXPECT_EQ(d.dnsPortTold, 53);
         }},
        {"pf for the LAN",
         {"-pf", "-pf-port", "5300", "-pf-lan-if", "en0"},
         {},
         [](const Derived& d, auto&) {
             // Naming a LAN interface drops the loopback host from the listen address. The
             // interface name itself does not appear in it.
             EXPECT_EQ(d.dnsListen, ":5300");
             EXPECT_EQ(d.dnsPortTold, 53);
         }},
        {"public port with pf",
         {"-pf", "-dns-public-port", "5353"},
         {},
         [](const Derived& d, auto&) {
             // The public port is looked at before -pf, so 5353 replaces 53 as the port told to
             // clients. It has no effect on where the listeners bind, which here is the default pf
             // port.
             EXPECT_EQ(d.dnsListen, "127.0.0.1:5300");
             EXPECT_EQ(d.dnsPortTold, 5353);
         }},
        {"public port with pf for the LAN",
         {"-pf", "-pf-lan-if", "en0", "-dns-public-port", "5353"},
         {},
         [](const Derived& d, auto&) {
             // The bind address and the told port are chosen independently: -pf-lan-if decides the
             // first and -dns-public-port the second.
             EXPECT_EQ(d.dnsListen, ":5300");
             EXPECT_EQ(d.dnsPortTold, 5353);
         }},
        {"no DoH port without -doh",
         {"-doh-addr", ":8443"},
         {},
         [](const Derived& d, auto&) { EXPECT_EQ(d.dohPortTold, 0); }},
        {"DoH port",
         {"-doh", "-doh-autocert-domain", "x.example", "-doh-addr", ":8443"},
         {},
         [](const Derived& d, auto&) { EXPECT_EQ(d.dohPortTold, 8443); }},
        {"DoH port as a service name",
         {"-doh", "-doh-autocert-domain", "x.example", "-doh-addr", ":https"},
         {},
         [](const Derived& d, auto&) { EXPECT_EQ(d.dohPortTold, 0); }},
        {"loopback API keeps a token file too",
         {},
         {},
         [](const Derived& d, const std::string& data) {
             // No -http is given, so these are the loader's default host and port, split by
             // derive.
             EXPECT_EQ(d.apiHost, "127.0.0.1");
             EXPECT_EQ(d.apiPort, "8553");
             EXPECT_EQ(d.announcedAPIPort, 8553);
             EXPECT_EQ(d.token, "");
             // The token file is named even though the API is on loopback, since only a given
             // -token makes derive leave it out.
             EXPECT_EQ(d.tokenFile, data + "/api-token");
             EXPECT_FALSE(d.apiReachable);
         }},
        {"a given token needs no file",
         {"-token", "0123456789abcdef0123"},
         {},
         [](const Derived& d, auto&) {
             EXPECT_EQ(d.token, "0123456789abcdef0123");
             // Exactly one of token and tokenFile is filled in, so a non-empty tokenFile means
             // that no token was configured.
             EXPECT_EQ(d.tokenFile, "");
         }},
        {"network API keeps a token file",
         {"-http", "0.0.0.0:8553"},
         {},
         [](const Derived& d, const std::string& data) {
             // derive only copies the mode, so this value was settled by load, from a command line
             // that has no -mode.
             EXPECT_EQ(d.mode, "server");
             EXPECT_EQ(d.tokenFile, data + "/api-token");
             EXPECT_TRUE(d.apiReachable);
         }},
        {"empty API host keeps a token file",
         {"-http", ":8553"},
         {},
         [](const Derived& d, const std::string& data) {
             // Here the split succeeds and yields an empty host. In the "nonsense" row the split
             // fails, and host and port both keep their empty defaults.
             EXPECT_EQ(d.apiHost, "");
             EXPECT_EQ(d.tokenFile, data + "/api-token");
         }},
        {"given token wins",
         {"-http", "0.0.0.0:8553", "-token", "secret-token"},
         {},
         [](const Derived& d, auto&) {
             // A given token suppresses the file for a network address just as it does for a
             // loopback one.
             EXPECT_EQ(d.token, "secret-token");
             EXPECT_EQ(d.tokenFile, "");
         }},
        {"API address that does not split",
         {},
         {},
         [](const Derived& d, const std::string& data) {
             EXPECT_EQ(d.apiHost, "");
             EXPECT_EQ(d.apiPort, "");
             // The port text is empty after the failed split, so it does not parse as a number and
             // the announced port falls back to 0.
             EXPECT_EQ(d.announcedAPIPort, 0);
             EXPECT_EQ(d.tokenFile, data + "/api-token");
         },
         [](Config& c) { c.flags.http = "nonsense"; }},
        {"API port as a service name",
         {"-http", "127.0.0.1:http"},
         {},
         [](const Derived& d, auto&) { EXPECT_EQ(d.announcedAPIPort, 0); }},
        {"directories under the data directory",
         {},
         {},
         [](const Derived& d, const std::string& data) {
             // derive normalises the joined path while this side is plain concatenation, so the
             // two match only if dataDir() is already in normal form, without a trailing slash or
             // dot segments.
             EXPECT_EQ(d.certCacheDir, data + "/autocert");
             EXPECT_EQ(d.listDir, data + "/lists");
         }},
        {"certificate cache given",
         {"-doh-autocert-cache-dir", "/var/cache/certs"},
         {},
         [](const Derived& d, auto&) { EXPECT_EQ(d.certCacheDir, "/var/cache/certs"); }},
        {"lists split and trimmed",
         {"-allowed-hosts", " a.example , ,*.b.example", "-fallback", "8.8.8.8:53,", "-upstream",
          " 9.9.9.9:53 ,https://dns.example/dns-query"},
         {},
         [](const Derived& d, auto&) {
             // The blank entry between the two commas is dropped, not kept as an empty host.
             EXPECT_EQ(d.allowedHosts, (std::vector<std::string>{"a.example", "*.b.example"}));
             // A trailing comma adds no empty entry either.
             EXPECT_EQ(d.relayFallbacks, (std::vector<std::string>{"8.8.8.8:53"}));
             EXPECT_EQ(d.defaultUpstreams,
                       (std::vector<std::string>{"9.9.9.9:53", "https://dns.example/dns-query"}));
         }},
        {"blank upstream list is empty",
         {"-upstream", " , "},
         {},
         [](const Derived& d, auto&) { EXPECT_TRUE(d.defaultUpstreams.empty()); }},
        {"replica settings trimmed",
         {"-sync-from", " http://10.0.0.1:8553 ", "-sync-token", " t "},
         {},
         [](const Derived& d, auto&) {
             // The blanks survive loading, or are at least allowed by it; derive trims both
             // values, so users of Derived need not.
             EXPECT_EQ(d.syncFrom, "http://10.0.0.1:8553");
             EXPECT_EQ(d.syncToken, "t");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHarness h;
        h.env = c.env;
        h.writeConfig("{}");
        auto cfg = h.load(c.args);
        // ASSERT_TRUE returns from the whole test, so a row that fails to load also stops the rows
        // after it. The trace above names the row to blame.
        ASSERT_TRUE(cfg) << cfg.error().message;
        // Must come after load, which would refuse these values, and before derive, which is to
        // see them.
        if (c.edit) c.edit(*cfg);
        c.check(derive(*cfg), h.dataDir());
    }
}

// Checks the full message as well as when it appears, so a change to the wording in advertiseError
// must be made here too.
TEST(AdvertiseError, Table) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string want;  // empty: no error
    };
    // advertiseError looks at the advertise flag and the API host but not at the mode. The
    // standalone row therefore depends on what load has done to those settings.
    const Case cases[] = {
        {"loopback API from the environment in server mode",
         {"-mode", "server", "-advertise"},
         {{"WARDLET_HTTP", "127.0.0.1:9000"}},
         "-advertise needs a network-reachable portal: Bonjour announces this machine's LAN "
         "address, so a listener on 127.0.0.1:9000 cannot be reached. Use e.g. -http 0.0.0.0:9000"},
        {"server default address", {"-advertise"}, {}, ""},
        {"standalone drops the announcement", {"-mode", "standalone", "-advertise"}, {}, ""},
        {"not announcing", {"-mode", "server", "-http", "127.0.0.1:8553"}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHarness h;
        h.env = c.env;
        h.writeConfig("{}");
        auto cfg = h.load(c.args);
        ASSERT_TRUE(cfg) << cfg.error().message;
        // Both arguments must come from the same configuration: the flag is read from the config,
        // while the host and the address in the message come from the derived values.
        auto err = advertiseError(*cfg, derive(*cfg));
        // No error becomes empty text, which matches an empty want.
        EXPECT_EQ(err.value_or(""), c.want);
    }
}

}  // namespace
}  // namespace wardlet::wardletd
