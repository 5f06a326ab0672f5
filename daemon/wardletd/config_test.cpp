/*
 * Runs loadConfig over tables of command lines, environments and config.json texts, and checks the
 * resulting Config, the Exit status and message, or the logged warnings. Each table row gets a
 * fresh ConfigHarness whose environment and file are filled in before the load, so nothing carries
 * over between rows. Accepted input is mostly unwrapped by ok, while refused input is checked
 * through the error side of the result. Help counts as an error with status 0, so the help tests
 * read the usage listing out of the Exit message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>

#include "base/strings.hpp"
#include "wardletd/config_test_support.hpp"

namespace wardlet::wardletd {
namespace {

using namespace std::chrono_literals;

// Unwraps a result that should be a success. A failure is recorded without ending the test, and
// the caller goes on with a default-constructed Config, so its own expectations may then fail as
// well; the exit line recorded here is the one that tells the cause. The ASSERT macros are no
// choice here, since they need a function that returns void.
Config ok(std::expected<Config, Exit> r) {
    if (!r) {
        ADD_FAILURE() << "exit " << r.error().status << ": " << r.error().message;
        return {};
    }
    // The parameter is owned by this function, but *r is an lvalue, so without the move the whole
    // Config would be copied.
    return std::move(*r);
}

// Stacks the sources one at a time: the built-in default loses to the environment, that to
// config.json, and that to the command line. For pf-port the file's 5301 replaces 5300 and the
// argument's 5302 replaces 5301.
TEST(LoadConfig, Precedence) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* file;  // nullptr: no config.json key for it
        std::vector<std::string> args;
        std::string wantDNS;
        std::int64_t wantPfPort;
    };
    // The row that passes -dns with the built-in value shows that precedence goes by whether a
    // flag was given, not by whether its value differs from the default: the text ":53" still
    // beats the address in the file. In the last row WARDLET_PF_PORT belongs to no flag, so 5300
    // stays.
    const Case cases[] = {
        {"built-in default", {}, "{}", {}, ":53", 5300},
        {"environment over default",
         {{"WARDLET_DNS", "10.0.0.1:53"}},
         "{}",
         {},
         "10.0.0.1:53",
         5300},
        {"config.json over environment",
         {{"WARDLET_DNS", "10.0.0.1:53"}},
         R"({"dns": "10.0.0.2:53", "pf-port": 5301})",
         {},
         "10.0.0.2:53",
         5301},
        {"command line over config.json",
         {{"WARDLET_DNS", "10.0.0.1:53"}},
         R"({"dns": "10.0.0.2:53", "pf-port": 5301})",
         {"-dns", "10.0.0.3:53", "-pf-port=5302"},
         "10.0.0.3:53",
         5302},
        {"command line set to the default still wins",
         {},
         R"({"dns": "10.0.0.2:53"})",
         {"-dns", ":53"},
         ":53",
         5300},
        {"a flag without a variable ignores the environment",
         {{"WARDLET_PF_PORT", "6000"}},
         "{}",
         {},
         ":53",
         5300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHarness h;
        h.env = c.env;
        h.writeConfig(c.file);
        Config cfg = ok(h.load(c.args));
        EXPECT_EQ(cfg.flags.dns, c.wantDNS);
        EXPECT_EQ(cfg.flags.pfPort, c.wantPfPort);
        // Holds for the last row too: a variable that no flag reads is passed over without a
        // warning.
        EXPECT_TRUE(h.logs.empty());
    }
}

// The usage listing's entries by flag name: the flag's type word ("" for a
// boolean) and its whole entry text.
struct UsageEntry {
    std::string type;
    std::string text;
};
// Splits the listing into entries. An entry starts at a line with two blanks and a dash, and every
// line up to the next such line is added to its text. Description lines start with four blanks and
// a tab, so they can't be taken for a new entry.
std::map<std::string, UsageEntry> usageEntries(const std::string& usage) {
    std::map<std::string, UsageEntry> out;
    // Points at the text of the entry being read and stays valid while more flags are added,
    // because std::map doesn't move its elements on insertion.
    std::string* current = nullptr;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("  -")) {
            // Drops the two blanks and the dash, and stops at a tab if the description shares the
            // line. "  -dns string" gives "dns string".
            std::string head = line.substr(
                3, line.find('\t') == std::string::npos ? std::string::npos : line.find('\t') - 3);
            // The first blank parts name from type: "dns string" has it at 3, giving "dns" and
            // "string". A boolean such as "debug" has no blank, so the whole head is the name and
            // the type stays empty.
            auto sp = head.find(' ');
            auto& e = out[head.substr(0, sp)];
            e.type = sp == std::string::npos ? "" : head.substr(sp + 1);
            current = &e.text;
        }
        // Lines ahead of the first entry, such as the "Usage of wardletd:" heading, are dropped
        // because no entry is open yet. The head line itself becomes part of the text, so
        // comparing texts also compares name and type.
        if (current) *current += line + "\n";
    }
    return out;
}

TEST(LoadConfig, EveryVariableNamesItsFlag) {
    // Each flag's variable is WARDLET_ and its name in upper snake case; ten
    // flags have none. With a variable set for every flag, the defaults in the
    // usage listing change for exactly the flags that have one.
    const std::set<std::string> without = {"sysdns",      "pf",    "pf-port",   "pf-lan-if",
                                           "retain-days", "relay", "relay-dns", "relay-control",
                                           "fallback",    "config"};
    // One harness serves both loads: the first runs with an empty environment to get the baseline,
    // the second with a variable set for each listed flag. The environment must not be filled
    // before the baseline is taken.
    ConfigHarness h;
    auto before = h.load({"-h"});
    ASSERT_FALSE(before);
    auto baseline = usageEntries(before.error().message);
    // Guards the loops below, which would pass without checking anything if the listing could not
    // be parsed. Adding or removing a flag means changing this number and the one in
    // HelpListsEveryFlagSortedWithDefaults.
    ASSERT_EQ(baseline.size(), 46u);
    for (const auto& [name, e] : baseline) {
        std::string var = "WARDLET_";
        // Builds the name by rule instead of from a table, so a flag whose variable is spelled
        // differently fails: list-refresh must answer to WARDLET_LIST_REFRESH.
        for (char ch : name) var += ch == '-' ? '_' : static_cast<char>(std::toupper(ch));
        // The value has to parse for the flag's type and differ from its default, or the listing
        // would not change. Booleans get "on", except log-queries, which is already true by
        // default and can only show a change through "off".
        h.env[var] = e.type == "string"      ? "from-env"
                     : e.type == "int"       ? "7"
                     : e.type == "duration"  ? "7s"
                     : name == "log-queries" ? "off"
                                             : "on";
    }
    auto after = h.load({"-h"});
    ASSERT_FALSE(after);
    for (const auto& [name, e] : usageEntries(after.error().message)) {
        SCOPED_TRACE(name);
        if (without.contains(name)) {
            // The whole entry must be unchanged although a variable of the matching name is set. A
            // flag that wrongly started to read its variable would show the new default here.
            EXPECT_EQ(e.text, baseline[name].text);
            continue;
        }
        // The listing prints the value the environment supplied as the flag's default. Text is
        // shown in quotes, numbers and durations are not, so WARDLET_STALE set to 7s must appear
        // as "(default 7s)".
        std::string want = e.type == "string"     ? "(default \"from-env\")"
                           : e.type == "int"      ? "(default 7)"
                           : e.type == "duration" ? "(default 7s)"
                                                  : "(default true)";
        // A boolean that is false gets no default text in the listing, so for log-queries the sign
        // that "off" arrived is that its usual "(default true)" is gone.
        if (name == "log-queries")
            EXPECT_EQ(e.text.find("(default"), std::string::npos) << e.text;
        else
            EXPECT_NE(e.text.find(want), std::string::npos) << e.text;
    }
}

// Covers how loadConfig derives the mode, the HTTP address, enrollment and announcing from what
// was given, and how it treats odd values of single flags. Only the resulting Config is checked;
// some rows, such as the negative refresh in the environment, also cause a warning that is not
// compared here.
TEST(LoadConfig, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::function<void(const Config&)> check;
    };
    // The same value can mean different things by source. WARDLET_SLOW_MS=0 keeps the default of
    // 150, while -slow-ms 0 gives 0; WARDLET_STALE=0, on the other hand, does count. Booleans from
    // the environment are trimmed and case-blind, so " Yes " is true, but "2" is no boolean and
    // leaves the default. An empty WARDLET_NAME falls back to the harness's host name.
    const Case cases[] = {
        {"default http is standalone",
         {},
         {},
         [](const Config& c) {
             EXPECT_EQ(c.mode, "standalone");
             EXPECT_EQ(c.flags.http, "127.0.0.1:8553");
             // httpGiven stays false when the address is only the built-in default. The rows below
             // depend on this difference: in server mode a default address is widened to all
             // interfaces, a given one is kept.
             EXPECT_FALSE(c.httpGiven);
         }},
        {"advertise alone makes a server on every address",
         {"-advertise"},
         {},
         [](const Config& c) {
             // No -mode is passed, so auto picks the role: -advertise turns it into a server, and
             // the HTTP address, not being given, moves from loopback to every interface on the
             // same port.
             EXPECT_EQ(c.mode, "server");
             EXPECT_EQ(c.flags.http, "0.0.0.0:8553");
             EXPECT_TRUE(c.flags.advertise);
         }},
        {"LAN interface alone makes a server",
         {"-pf-lan-if", "en0"},
         {},
         [](const Config& c) {
             EXPECT_EQ(c.mode, "server");
             EXPECT_EQ(c.flags.http, "0.0.0.0:8553");
         }},
        {"server mode keeps an address from the environment",
         {"-mode", "server"},
         {{"WARDLET_HTTP", "127.0.0.1:9000"}},
         [](const Config& c) {
             EXPECT_EQ(c.mode, "server");
             EXPECT_EQ(c.flags.http, "127.0.0.1:9000");
             // A variable counts as giving the address just as an argument does, so choosing
             // server mode does not widen the loopback address.
             EXPECT_TRUE(c.httpGiven);
         }},
        {"server mode keeps an address from the command line",
         {"-mode", "server", "-http", "127.0.0.1:8553"},
         {},
         [](const Config& c) { EXPECT_EQ(c.flags.http, "127.0.0.1:8553"); }},
        {"standalone turns enrollment and announcing off",
         {"-mode", "standalone", "-advertise", "-enroll", "approve"},
         {},
         [](const Config& c) {
             // An explicit standalone wins over the flags that would otherwise make a server:
             // -advertise is cleared and "approve" is replaced by "off" instead of being refused
             // as a conflict.
             EXPECT_EQ(c.mode, "standalone");
             EXPECT_EQ(c.flags.enroll, "off");
             EXPECT_FALSE(c.flags.advertise);
         }},
        {"blank mode is auto",
         {"-mode", ""},
         {},
         [](const Config& c) { EXPECT_EQ(c.mode, "standalone"); }},
        {"mode is trimmed and lower-cased",
         {"-mode", " Server "},
         {},
         [](const Config& c) {
             // The stored mode is the normalized form, " Server " becoming "server", so later
             // comparisons can be exact. With no -enroll given, a server ends up with "auto",
             // where standalone ends up with "off".
             EXPECT_EQ(c.mode, "server");
             EXPECT_EQ(c.flags.enroll, "auto");
         }},
        {"DoH with an autocert domain needs no PEM files",
         {"-doh", "-doh-autocert-domain", "dns.example.com"},
         {},
         [](const Config& c) { EXPECT_TRUE(c.flags.doh); }},
        {"list refresh zero becomes a day",
         {"-list-refresh", "0"},
         {},
         [](const Config& c) { EXPECT_EQ(c.flags.listRefresh, 24h); }},
        {"negative list refresh becomes a day",
         {"-list-refresh=-1ns"},
         {},
         [](const Config& c) { EXPECT_EQ(c.flags.listRefresh, 24h); }},
        {"negative refresh in the environment is ignored",
         {},
         {{"WARDLET_LIST_REFRESH", "-5m"}},
         [](const Config& c) { EXPECT_EQ(c.flags.listRefresh, 24h); }},
        {"zero stale from the environment counts",
         {},
         {{"WARDLET_STALE", "0"}},
         [](const Config& c) { EXPECT_EQ(c.flags.stale, 0ns); }},
        {"slow-ms zero in the environment keeps the default",
         {},
         {{"WARDLET_SLOW_MS", "0"}},
         [](const Config& c) { EXPECT_EQ(c.flags.slowMs, 150); }},
        {"automatic rules: 10,000 unless the environment says otherwise",
         {},
         {},
         [](const Config& c) { EXPECT_EQ(c.flags.autoBlockMaxRules, 10000); }},
        {"automatic rules from the environment",
         {},
         {{"WARDLET_AUTOBLOCK_MAX_RULES", "250"}},
         [](const Config& c) { EXPECT_EQ(c.flags.autoBlockMaxRules, 250); }},
        {"slow-ms zero on the command line turns it off",
         {"-slow-ms", "0"},
         {},
         [](const Config& c) { EXPECT_EQ(c.flags.slowMs, 0); }},
        {"debug Yes with blanks",
         {},
         {{"WARDLET_DEBUG", " Yes "}},
         [](const Config& c) { EXPECT_TRUE(c.flags.debug); }},
        {"debug 2 keeps false",
         {},
         {{"WARDLET_DEBUG", "2"}},
         [](const Config& c) { EXPECT_FALSE(c.flags.debug); }},
        {"log-queries off from the environment",
         {},
         {{"WARDLET_LOG_QUERIES", "off"}},
         [](const Config& c) { EXPECT_FALSE(c.flags.logQueries); }},
        {"bad rate in the environment is zero",
         {},
         {{"WARDLET_RATE_LIMIT_QPS", "abc"}},
         [](const Config& c) { EXPECT_EQ(c.flags.rateLimitQPS, 0); }},
        {"name from the environment",
         {},
         {{"WARDLET_NAME", "office"}},
         [](const Config& c) { EXPECT_EQ(c.flags.name, "office"); }},
        {"name defaults to the host name",
         {},
         {{"WARDLET_NAME", ""}},
         [](const Config& c) { EXPECT_EQ(c.flags.name, "testhost"); }},
        {"boolean value after equals",
         {"-sysdns=false", "-dns", "127.0.0.1:5300"},
         {},
         [](const Config& c) {
             // The value must be joined with an equals sign. Written as a separate word it would
             // end up as a positional argument, which the Exits test shows to be an error; the
             // -dns check proves that parsing went on past the boolean.
             EXPECT_FALSE(c.flags.sysdns);
             EXPECT_EQ(c.flags.dns, "127.0.0.1:5300");
         }},
        {"relay role uses the same parsing",
         {"-relay", "-fallback", "8.8.8.8:53"},
         {},
         [](const Config& c) {
             EXPECT_TRUE(c.flags.relay);
             EXPECT_EQ(c.flags.fallback, "8.8.8.8:53");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHarness h;
        h.env = c.env;
        h.writeConfig("{}");
        // Each row here needs a check function, since calling an empty std::function throws.
        c.check(ok(h.load(c.args)));
    }
}

// Pins the exit contract: status 1 for a value that parses but is not allowed or for a bad
// config.json, 2 for a command line that can't be parsed, and 0 for help.
TEST(LoadConfig, Exits) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* file;
        int status;
        std::string message;  // status 1: the whole line; else the first line
    };
    // The mode is trimmed and lower-cased before it is checked, but -enroll is matched exactly, so
    // "Auto" and " off" are refused. The word "false" after -sysdns is a positional argument,
    // because a boolean flag takes no following word; its message carries an extra hint that
    // "extra" does not get. The relay role has its own flag, so "relay" is no valid mode.
    const Case cases[] = {
        {"unknown mode",
         {"-mode", "relay"},
         "{}",
         1,
         "invalid -mode \"relay\": must be auto, standalone, or server"},
        {"mode from config.json",
         {},
         R"({"mode": "cluster"})",
         1,
         "invalid -mode \"cluster\": must be auto, standalone, or server"},
        {"mode is checked first",
         {"-mode", "x", "-enroll", "y"},
         "{}",
         1,
         "invalid -mode \"x\": must be auto, standalone, or server"},
        {"enroll is case-sensitive",
         {"-mode", "server", "-enroll", "Auto"},
         "{}",
         1,
         "-enroll must be auto, approve or off"},
        {"enroll is not trimmed",
         {"-mode", "server", "-enroll", " off"},
         "{}",
         1,
         "-enroll must be auto, approve or off"},
        {"doh with only a certificate",
         {"-doh", "-doh-cert", "c.pem"},
         "{}",
         1,
         "-doh requires either -doh-cert/-doh-key or -doh-autocert-domain"},
        {"bad config value",
         {},
         R"({"pf-port": 5301.5})",
         1,
         "config: bad value for \"pf-port\": parse error"},
        {"unknown flag", {"-x"}, "{}", 2, "flag provided but not defined: -x"},
        {"bad integer",
         {"-slow-ms", "abc"},
         "{}",
         2,
         "invalid value \"abc\" for flag -slow-ms: parse error"},
        {"boolean value as a separate word",
         {"-sysdns", "false", "-dns", "127.0.0.1:5300"},
         "{}",
         2,
         "unexpected argument \"false\": wardletd takes only flags (a boolean flag takes its "
         "value as -name=value)"},
        {"positional argument",
         {"extra"},
         "{}",
         2,
         "unexpected argument \"extra\": wardletd takes only flags"},
        {"arguments after --",
         {"--", "-dns", ":53"},
         "{}",
         2,
         "unexpected argument \"-dns\": wardletd takes only flags"},
        {"help", {"-h"}, "{}", 0, "Usage of wardletd:"},
        {"long help", {"--help"}, "{}", 0, "Usage of wardletd:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHarness h;
        h.writeConfig(c.file);
        auto r = h.load(c.args);
        // A fatal assertion, because reading error() of a result that holds a value is undefined.
        // It ends the whole test, so later rows don't run after it.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().status, c.status);
        const std::string& m = r.error().message;
        // A status 1 message must match in full, so nothing may follow it. For 0 and 2 only the
        // first line is compared, as the usage listing comes after it.
        if (c.status == 1) {
            EXPECT_EQ(m, c.message);
        } else {
            EXPECT_EQ(m.substr(0, m.find('\n')), c.message);
            EXPECT_NE(m.find("Usage of wardletd:\n"), std::string::npos) << "usage listing follows";
        }
    }
}

// 0 or less keeps its meaning of the default, and the log says so.
TEST(LoadConfig, ListRefreshOfZeroOrLessIsTold) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        // The complete log in order; an empty list means that nothing may be logged.
        std::vector<std::string> logs;
    };
    // An argument of 0 or less reaches the check of the final value and is reported there. The
    // same value in the environment is already replaced by the default while it is read, so only
    // that warning appears and not both. Durations are printed in normalized form: -5m comes out
    // as -5m0s.
    const Row rows[] = {
        {"zero", {"-list-refresh", "0"}, {}, {"-list-refresh 0s: 0 or less means the default, every 24h"}},
        {"negative", {"-list-refresh=-5m"}, {}, {"-list-refresh -5m0s: 0 or less means the default, every 24h"}},
        {"default", {}, {}, {}},
        {"negative in the environment is the default already",
         {},
         {{"WARDLET_LIST_REFRESH", "-5m"}},
         {R"(config: ignoring WARDLET_LIST_REFRESH="-5m": negative (using 24h0m0s))"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ConfigHarness h;
        h.env = r.env;
        h.writeConfig("{}");
        auto c = h.load(r.args);
        ASSERT_TRUE(c) << c.error().message;
        EXPECT_EQ(c->flags.listRefresh, 24h);
        // Compares the whole list, so a repeated or additional warning fails as well.
        EXPECT_EQ(h.logs, r.logs);
    }
}

// Values the role will use are checked before anything is opened; where a
// value already has a meaning (0 or less for a count) it stays accepted.
TEST(LoadConfig, ValueChecks) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* file;
        std::string error;  // the fatal line (status 1); empty: accepted
        // Optional, unlike in EdgeCases: the default is an empty function, which the loop tests
        // before calling.
        std::function<void(const Config&)> check = {};
    };
    // Limits are tested on both sides where the edge matters. A day is 86,400,000,000,000 ns, so
    // 106751 days fit into a signed 64-bit count of nanoseconds and 106752 do not. The longest
    // allowed duration, 876000h, is 100 years of 365 days; it is accepted, and one nanosecond more
    // is refused. Integers may be written in hex, but messages show them in decimal: 0x80000000 is
    // reported as 2147483648. Values that the chosen role or options don't use are not checked at
    // all.
    const Case cases[] = {
        {"DNS address without a port",
         {"-dns", "127.0.0.1"},
         "{}",
         R"(invalid -dns "127.0.0.1": expected host:port ([host]:port for IPv6))"},
        {"DNS port out of range from config.json",
         {},
         R"({"dns": "127.0.0.1:65536"})",
         R"(invalid -dns "127.0.0.1:65536": port must be a number from 0 to 65535 or a service name)"},
        {"DNS address unused with pf", {"-pf", "-dns", "nonsense"}, "{}", ""},
        {"DNS port as a service name", {"-dns", ":domain"}, "{}", ""},
        {"API address with an empty port",
         {"-http", "127.0.0.1:"},
         "{}",
         R"(invalid -http "127.0.0.1:": missing port)"},
        {"API host that is no host",
         {"-http", "0.0.0.0/0:8553"},
         "{}",
         R"(invalid -http "0.0.0.0/0:8553": host "0.0.0.0/0" is not an IP address or host name)"},
        {"DoH address checked with -doh",
         {"-doh", "-doh-autocert-domain", "dns.example", "-doh-addr", "8443"},
         "{}",
         R"(invalid -doh-addr "8443": expected host:port ([host]:port for IPv6))"},
        {"DoH address unused without -doh", {"-doh-addr", "8443"}, "{}", ""},
        {"DoH port as a service name",
         {"-doh", "-doh-autocert-domain", "dns.example", "-doh-addr", ":https"},
         "{}",
         ""},
        {"empty data directory", {"-data", ""}, "{}", "-data must not be empty"},
        {"pf port 0", {"-pf-port", "0"}, "{}", "invalid -pf-port 0: must be between 1 and 65535"},
        {"pf port too large",
         {},
         R"({"pf-port": 65536})",
         "invalid -pf-port 65536: must be between 1 and 65535"},
        {"public DNS port too large",
         {"-dns-public-port", "70000"},
         "{}",
         "invalid -dns-public-port 70000: must be at most 65535"},
        {"retention that overflows a duration",
         {"-retain-days", "106752"},
         "{}",
         "invalid -retain-days 106752: must be at most 106751"},
        {"longest retention", {"-retain-days", "106751"}, "{}", ""},
        {"too many workers",
         {"-dns-workers", "1025"},
         "{}",
         "invalid -dns-workers 1025: must be at most 1024"},
        {"too many listeners",
         {"-dns-listeners", "100000"},
         "{}",
         "invalid -dns-listeners 100000: must be at most 1024"},
        {"queue too long",
         {"-dns-queue", "16777217"},
         "{}",
         "invalid -dns-queue 16777217: must be at most 16777216"},
        {"slow-ms beyond an int",
         {"-slow-ms", "2147483648"},
         "{}",
         "invalid -slow-ms 2147483648: must be at most 2147483647"},
        {"page count cap beyond an int",
         {"-page-count-cap", "0x80000000"},
         "{}",
         "invalid -page-count-cap 2147483648: must be at most 2147483647"},
        {"in-flight limit beyond an int",
         {"-max-upstream-inflight", "9223372036854775807"},
         "{}",
         "invalid -max-upstream-inflight 9223372036854775807: must be at most 2147483647"},
        {"automatic rules beyond the ceiling",
         {"-autoblock-max-rules", "16777217"},
         "{}",
         "invalid -autoblock-max-rules 16777217: must be at most 16777216"},
        {"empty DNS address from config.json",
         {},
         R"({"dns": ""})",
         R"(invalid -dns "": expected host:port ([host]:port for IPv6))"},
        {"empty API address from config.json",
         {},
         R"({"http": ""})",
         R"(invalid -http "": expected host:port ([host]:port for IPv6))"},
        {"empty DoH address from config.json",
         {"-doh", "-doh-autocert-domain", "dns.example"},
         R"({"doh-addr": ""})",
         R"(invalid -doh-addr "": expected host:port ([host]:port for IPv6))"},
        {"empty relay DNS address from config.json",
         {"-relay"},
         R"({"relay-dns": ""})",
         R"(invalid -relay-dns "": expected host:port ([host]:port for IPv6))"},
        {"empty relay control address from config.json",
         {"-relay"},
         R"({"relay-control": ""})",
         R"(invalid -relay-control "": expected host:port ([host]:port for IPv6))"},
        {"null address keeps the default",
         {},
         R"({"dns": null, "http": null})",
         "",
         [](const Config& c) {
             // JSON null means that the key is not set, unlike an empty string, which the rows
             // above show to be an error for address keys.
             EXPECT_EQ(c.flags.dns, ":53");
             EXPECT_EQ(c.flags.http, "127.0.0.1:8553");
         }},
        {"empty text of another key keeps the default",
         {},
         R"({"name": "", "upstream": ""})",
         "",
         [](const Config& c) {
             // For keys that are not addresses an empty string acts like null, so the host name
             // and the built-in upstreams remain.
             EXPECT_EQ(c.flags.name, "testhost");
             EXPECT_EQ(c.flags.upstream, "1.1.1.1:53,9.9.9.9:53");
         }},
        {"list refresh of a nanosecond", {"-list-refresh", "1ns"}, "{}", "-list-refresh must be at least 1m"},
        {"list refresh of a second from config.json",
         {},
         R"({"list-refresh": "1s"})",
         "-list-refresh must be at least 1m"},
        {"list refresh just under a minute",
         {},
         R"({"list-refresh": "59.999s"})",
         "-list-refresh must be at least 1m"},
        {"list refresh of a minute", {"-list-refresh", "1m"}, "{}", ""},
        {"list refresh that overflows the clock",
         {"-list-refresh", "2562047h47m16s"},
         "{}",
         "invalid -list-refresh 2562047h47m16s: must be at most 876000h0m0s"},
        {"stale window that overflows the clock",
         {"-stale", "876000h1ns"},
         "{}",
         "invalid -stale 876000h0m0.000000001s: must be at most 876000h0m0s"},
        {"sync interval that overflows the clock",
         {"-sync-interval", "1000000h"},
         "{}",
         "invalid -sync-interval 1000000h0m0s: must be at most 876000h0m0s"},
        {"longest durations",
         {"-stale", "876000h", "-list-refresh", "876000h", "-sync-interval", "876000h"},
         "{}",
         ""},
        {"stale window under a second kept exactly",
         {"-stale", "500ms"},
         "{}",
         "",
         [](const Config& c) { EXPECT_EQ(c.flags.stale, 500ms); }},
        {"negative retention", {"-retain-days", "-1"}, "{}", "-retain-days must be 0 or more"},
        {"negative retention from config.json",
         {},
         R"({"retain-days": -1})",
         "-retain-days must be 0 or more"},
        {"retention 0 empties the log", {"-retain-days", "0"}, "{}", ""},
        {"0 or less keeps its meaning, as 0",
         {"-dns-public-port", "-1", "-slow-ms", "-1", "-dns-workers",
          "-9223372036854775808", "-dns-queue", "-1", "-dns-listeners", "-1",
          "-max-upstream-inflight", "-1", "-page-count-cap", "-1", "-rate-limit-qps", "-1",
          "-rate-limit-burst", "-1"},
         "{}",
         "",
         [](const Config& c) {
             // Negative counts are stored as 0, so code that reads these flags has one value to
             // test for. slowMs shows that this is not a fallback to the default, which would be
             // 150, and the worker count is given the smallest 64-bit integer to cover the far end
             // of the range.
             const Flags& f = c.flags;
             // A braced list in a range-for needs one common element type, so changing the type of
             // a single one of these fields stops this from compiling.
             for (auto v : {f.dnsPublicPort, f.slowMs, f.dnsWorkers, f.dnsQueue,
                            f.dnsListeners, f.maxUpstreamInflight, f.pageCountCap,
                            f.rateLimitQPS, f.rateLimitBurst})
                 EXPECT_EQ(v, 0);
         }},
        {"relay checks its own addresses",
         {"-relay", "-relay-control", "127.0.0.1"},
         "{}",
         R"(invalid -relay-control "127.0.0.1": expected host:port ([host]:port for IPv6))"},
        {"relay DNS address",
         {"-relay", "-relay-dns", "127.0.0.1:99999"},
         "{}",
         R"(invalid -relay-dns "127.0.0.1:99999": port must be a number from 0 to 65535)"},
        {"relay DNS port by a name the listeners cannot take",
         {"-relay", "-relay-dns", "127.0.0.1:notaport"},
         "{}",
         R"(invalid -relay-dns "127.0.0.1:notaport": port must be a number from 0 to 65535)"},
        {"relay fallback without a port",
         {"-relay", "-fallback", "1.1.1.1:53, 9.9.9.9"},
         "{}",
         R"(invalid -fallback entry "9.9.9.9": expected host:port ([host]:port for IPv6))"},
        {"relay ignores what only the daemon uses",
         {"-relay", "-dns", "x", "-pf-port", "0", "-dns-workers", "5000"},
         "{}",
         ""},
        {"the daemon ignores what only the relay uses",
         {"-relay-dns", "x", "-fallback", "y"},
         "{}",
         ""},
        {"the mode is checked first",
         {"-mode", "x", "-dns", "y"},
         "{}",
         R"(invalid -mode "x": must be auto, standalone, or server)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHarness h;
        h.writeConfig(c.file);
        auto r = h.load(c.args);
        // An empty error text marks a row that must be accepted. Such rows leave the loop body at
        // the continue, as r has been moved from by then.
        if (c.error.empty()) {
            Config cfg = ok(std::move(r));
            if (c.check) c.check(cfg);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().status, 1);
        // The full text is compared. In rows with more than one bad value, this also fixes which
        // check comes first.
        EXPECT_EQ(r.error().message, c.error);
    }
}

// Text that can't be parsed in the environment is no fatal error, unlike the same text on the
// command line, where "-slow-ms abc" exits with status 2.
TEST(LoadConfig, UnusableEnvironmentIsLoggedAndTheDefaultApplies) {
    ConfigHarness h;
    h.env = {{"WARDLET_SLOW_MS", "fast"}, {"WARDLET_STALE", "1 hour"}};
    h.writeConfig("{}");
    Config cfg = ok(h.load({}));
    EXPECT_EQ(cfg.flags.slowMs, 150);
    EXPECT_EQ(cfg.flags.stale, 1h);
    // The order is that in which loadConfig looks the variables up, not the order of the map,
    // because the harness only answers lookups by name.
    EXPECT_EQ(h.logs, (std::vector<std::string>{
                          R"(config: ignoring WARDLET_SLOW_MS="fast": not an integer (using 150))",
                          R"(config: ignoring WARDLET_STALE="1 hour": not a duration (using 1h0m0s))",
                      }));
}

// Checks the listing itself: the number of flags, their order, and the exact wording and default
// of a sample of entries.
TEST(LoadConfig, HelpListsEveryFlagSortedWithDefaults) {
    ConfigHarness h;
    auto r = h.load({"-help"});
    ASSERT_FALSE(r);
    const std::string& usage = r.error().message;
    std::vector<std::string> names;
    std::istringstream lines(usage);
    // The name runs from position 3 to the first blank or tab. For a bare boolean line neither is
    // found, and the subtraction from npos leaves a count so large that substr simply takes the
    // rest of the line.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("  -"))
            names.push_back(line.substr(3, line.find_first_of(" \t", 3) - 3));
    EXPECT_EQ(names.size(), 46u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Each sample includes the type word, the description and the closing newline, so an added or
    // missing default is noticed too. The entries for debug and dns-listeners must end without
    // one, and the default of name is the harness's host name.
    for (const char* entry : {
             "  -dns string\n    \tDNS listen address (default \":53\")\n",
             "  -list-refresh duration\n    \thow often to refresh enabled blocklists and "
             "categories (default 24h0m0s)\n",
             "  -log-queries\n    \tpersist DNS query logs to SQLite (disable on high-QPS "
             "stateless edge nodes) (default true)\n",
             "  -debug\n    \tenable debug mode and local dev origins\n",
             "  -name string\n    \tserver name shown to clients (default \"testhost\")\n",
             "  -dns-listeners int\n    \tSO_REUSEPORT UDP listeners (0 = auto: min(NumCPU, 8) "
             "on Unix, 1 on Windows)\n",
             "  -category-catalog-url string\n    \toptional URL to a remote category "
             "catalog.json manifest (default \"https://dl.wardlet.dev/lists/catalog.json\")\n",
             "  -pf-port int\n    \tunprivileged DNS port used with -pf (default 5300)\n",
             "  -sync-interval duration\n    \tHA replica sync poll interval (default 30s)\n",
         })
        EXPECT_NE(usage.find(entry), std::string::npos) << entry;
}

// Starts with a -config path that does not exist yet and expects loadConfig to create the file and
// use its content in the same run.
TEST(LoadConfig, FirstRunWritesAndAppliesDefaults) {
    struct Case {
        const char* name;
        uid_t euid;
        std::vector<std::string> extra;
        bool wantPF;
    };
    const Case cases[] = {
        {"root turns pf on", 0, {}, true},
        {"other users do not", 1000, {}, false},
        {"the command line wins over the new file", 0, {"-pf=false", "-sysdns=false"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHarness h;
        h.euid = c.euid;
        // Nothing creates this directory beforehand, so loadConfig has to make it along with the
        // file.
        std::string dir = (h.tmp / "x").string();
        std::vector<std::string> args = {"-config", dir + "/config.json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // Uses loadArgs because load would add its own -data and -config. Without -data, the data
        // directory has to come from the place of the config file, which the next check confirms.
        Config cfg = ok(h.loadArgs(args));
        EXPECT_EQ(cfg.flags.data, dir);
        // Differs from the built-in ":53", so it shows that the values of the new file are in
        // force.
        EXPECT_EQ(cfg.flags.dns, "127.0.0.1:5300");
        EXPECT_EQ(cfg.mode, "standalone");
        // Root gets pf from the new file, but -pf=false still turns it off, so the usual
        // precedence also holds on a first run.
        EXPECT_EQ(cfg.flags.pf, c.wantPF);
        EXPECT_TRUE(cfg.fromFile.contains("http"));
        // An address from the file counts as given, even when loadConfig has just written that
        // file itself.
        EXPECT_TRUE(cfg.httpGiven);
        struct stat st {};
        ASSERT_EQ(::stat((dir + "/config.json").c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permission, set-id and sticky bits. What
        // must remain is read and write for the owner alone.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

}  // namespace
}  // namespace wardlet::wardletd
