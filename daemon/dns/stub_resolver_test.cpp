/*
 * Most tests run the resolver over real sockets against a FakeUpstream, whose script gives the
 * replies to each question and their delays. They compare the addresses or the error text, and
 * often the questions the fake recorded. One table covers what a server can answer; separate tests
 * cover query IDs, literals, the choice of server, time limits, stopping, a closed port and
 * unusable input. The last two tests check the server choice functions on plain lists, without a
 * socket.
 */
#include "dns/stub_resolver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "testing/fake_upstream.hpp"

namespace wardlet::dns {
namespace {
using namespace std::chrono_literals;
using testing::Ask;
using testing::FakeUpstream;
using testing::makeReply;
using testing::ReplySpec;
using testing::Send;
using Addrs = std::vector<std::string>;
using Script = FakeUpstream::Script;

// The DNS type numbers are written out, so the queries are checked against the wire values and not
// against the code's own constants.
constexpr std::uint16_t kA = 1, kAAAA = 28;

// The server text is captured by copy, so the resolver does not depend on the caller's string. The
// default arguments equal those of StubResolver::Config.
StubResolver resolverFor(std::string server, std::chrono::milliseconds tryTimeout = 2000ms,
                         int tries = 2, std::chrono::milliseconds deadline = 10000ms) {
    return StubResolver({.pickServer = [server] { return server; },
                         .tryTimeout = tryTimeout,
                         .tries = tries,
                         .deadline = deadline});
}

ReplySpec v4(std::vector<std::string> a, std::vector<std::string> cnames = {}) {
    return {.a = std::move(a), .cnames = std::move(cnames)};
}
// The A list is emptied explicitly here and in rcode, so these replies do not rest on what
// ReplySpec holds by default.
ReplySpec v6(std::vector<std::string> aaaa, std::vector<std::string> cnames = {}) {
    return {.a = {}, .aaaa = std::move(aaaa), .cnames = std::move(cnames)};
}
ReplySpec rcode(int rc) { return {.rcode = rc, .a = {}}; }

// One reply per type; AAAA first and A 50 ms later, so the order of the result
// does not come from the order of arrival.
Script perType(ReplySpec a, ReplySpec aaaa) {
    // Both specs are copied into the lambda, because the script runs after this function has
    // returned.
    return [a, aaaa](const Ask& ask) {
        if (ask.qtype == kA) return std::vector<Send>{{makeReply(ask, a), 50ms}};
        return std::vector<Send>{{makeReply(ask, aaaa)}};
    };
}

// Answers by the name asked.
Script perName(std::map<std::string, std::pair<ReplySpec, ReplySpec>> byName) {
    return [byName](const Ask& ask) {
        // at() throws for a name the row did not list. The lookup is case-sensitive and the
        // resolver sends the name as given, so a key must be spelled like the row's host or CNAME
        // target.
        const auto& pair = byName.at(ask.qname);
        return std::vector<Send>{{makeReply(ask, ask.qtype == kA ? pair.first : pair.second)}};
    };
}

// Each row scripts the server, looks up host and checks the addresses (or the
// error, where "{server}" stands for the fake's address) and how many queries
// the server saw, over TCP among them.
TEST(StubResolver, Answers) {
    struct Row {
        const char* name;
        Script script;
        std::string host;
        Addrs want;
        // Empty means that the lookup must succeed with want; otherwise it must fail with this
        // text, and want is not looked at.
        std::string wantError;
        // Every question the fake received, those over TCP included. The default is one A and one
        // AAAA query; another CNAME round or a full resend adds two.
        std::size_t asks = 2;
        std::size_t tcpAsks = 0;
        // Shortened only where a query is lost on purpose, since the row then waits out a whole
        // try.
        std::chrono::milliseconds tryTimeout = 2000ms;
    };
    // The h<n>.example chain never ends.
    const Script endless = [](const Ask& ask) {
        // For "h0.example" the text after the h is "0.example"; stoi stops at the dot and gives 0,
        // so the reply points to h1.example.
        const int n = std::stoi(ask.qname.substr(1));
        ReplySpec s = ask.qtype == kA ? v4({}) : v6({});
        s.cnames = {"h" + std::to_string(n + 1) + ".example"};
        return std::vector<Send>{{makeReply(ask, s)}};
    };
    // The first send of each type is lost.
    auto firstLost = [](ReplySpec a, ReplySpec aaaa) -> Script {
        // The counts sit behind a shared pointer because the lambda is const and the script is
        // copied into the fake; all copies then count together.
        auto seen = std::make_shared<std::map<std::uint16_t, int>>();
        return [=](const Ask& ask) {
            // The count is kept per type, so the A and the AAAA query each lose their first send.
            // With both answered on the second try the fake sees four questions.
            if ((*seen)[ask.qtype]++ == 0) return std::vector<Send>{};
            return std::vector<Send>{{makeReply(ask, ask.qtype == kA ? a : aaaa)}};
        };
    };
    // Bad replies at once, the genuine one 100 ms later.
    const Script spoofed = [](const Ask& ask) {
        // These addresses occur only in the bad replies, so one of them in the result would show
        // that a bad reply was accepted.
        ReplySpec bad = ask.qtype == kA ? v4({"203.0.113.66"}) : v6({"2001:db8::66"});
        // Each bad reply has a single defect: an ID off by one, another question, or, for the
        // unchanged copy sent below, the wrong source. Each check is thus tested without help from
        // the others.
        ReplySpec wrongID = bad, wrongName = bad;
        wrongID.idDelta = 1;
        wrongName.wrongQuestion = true;
        ReplySpec good = ask.qtype == kA ? v4({"192.0.2.10"}) : v6({"2001:db8::10"});
        return std::vector<Send>{{makeReply(ask, wrongID)},
                                 {makeReply(ask, wrongName)},
                                 {makeReply(ask, bad), 0ms, true},
                                 {makeReply(ask, good), 100ms}};
    };
    const Script truncatedA = [](const Ask& ask) {
        if (ask.qtype == kAAAA) return std::vector<Send>{{makeReply(ask, v6({"2001:db8::5"}))}};
        if (!ask.tcp)
            return std::vector<Send>{{makeReply(ask, {.a = {"203.0.113.9"}, .truncated = true})}};
        return std::vector<Send>{{makeReply(ask, v4({"192.0.2.5", "192.0.2.6"}))}};
    };

    // The 18 questions of the endless chain are nine rounds, h0.example to h8.example, of two
    // types each: the first round plus kMaxCNAMEHops repeats. The loop across queries needs four,
    // because a.example comes back only in the reply about b.example.
    const Row rows[] = {
        {"IPv4 first then IPv6",
         perType(v4({"192.0.2.1", "192.0.2.2"}), v6({"2001:db8::1"})),
         "example.com",
         {"192.0.2.1", "192.0.2.2", "2001:db8::1"},
         ""},
        {"repeats dropped",
         perType(v4({"192.0.2.1", "192.0.2.1"}), v6({"2001:db8::1", "2001:db8::1"})),
         "example.com",
         {"192.0.2.1", "2001:db8::1"},
         ""},
        {"only IPv6", perType(v4({}), v6({"2001:db8::2"})), "example.com", {"2001:db8::2"}, ""},
        {"CNAME chain in one answer",
         perType(v4({"192.0.2.3"}, {"cdn.example.net", "edge.example.org"}),
                 v6({"2001:db8::3"}, {"cdn.example.net", "edge.example.org"})),
         "www.example.com",
         {"192.0.2.3", "2001:db8::3"},
         ""},
        {"CNAME target asked again",
         perName({{"www.example.com", {v4({}, {"edge.example.net"}), v6({}, {"edge.example.net"})}},
                  {"edge.example.net", {v4({"198.51.100.7"}), v6({"2001:db8::7"})}}}),
         "www.example.com",
         {"198.51.100.7", "2001:db8::7"},
         "",
         4},
        {"CNAME loop inside the answer",
         perType(v4({}, {"b.example", "a.example"}), v6({}, {"b.example", "a.example"})),
         "a.example",
         {},
         "lookup a.example: CNAME loop"},
        {"CNAME loop across queries",
         perName({{"a.example", {v4({}, {"b.example"}), v6({}, {"b.example"})}},
                  {"b.example", {v4({}, {"a.example"}), v6({}, {"a.example"})}}}),
         "a.example",
         {},
         "lookup a.example: CNAME loop",
         4},
        {"nine CNAME queries at most",
         endless,
         "h0.example",
         {},
         "lookup h0.example: too many CNAME hops",
         18},
        {"NXDOMAIN",
         perType(rcode(3), rcode(3)),
         "nx.example.com",
         {},
         "lookup nx.example.com: no such host"},
        {"no addresses",
         perType(v4({}), v6({})),
         "empty.example.com",
         {},
         "lookup empty.example.com: no such host"},
        {"SERVFAIL",
         perType(rcode(2), rcode(2)),
         "example.com",
         {},
         "lookup example.com on {server}: server failure (SERVFAIL)"},
        {"REFUSED",
         perType(rcode(5), rcode(5)),
         "example.com",
         {},
         "lookup example.com on {server}: query refused (REFUSED)"},
        {"one type failing, the other answering",
         perType(v4({"192.0.2.4"}), rcode(2)),
         "example.com",
         {"192.0.2.4"},
         ""},
        {"wrong ID, wrong question, wrong source ignored",
         spoofed,
         "example.com",
         {"192.0.2.10", "2001:db8::10"},
         ""},
        {"silent server answers the second try",
         firstLost(v4({"192.0.2.8"}), v6({})),
         "example.com",
         {"192.0.2.8"},
         "",
         4,
         0,
         200ms},
        {"truncated reply asked over TCP",
         truncatedA,
         "example.com",
         {"192.0.2.5", "192.0.2.6", "2001:db8::5"},
         "",
         3,
         1},
    };
    // One fake serves all rows, so each row sets its own script before it looks anything up.
    FakeUpstream up;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        up.SetScript(row.script);
        // The fake's record keeps growing from row to row; this mark lets the checks below cut off
        // what earlier rows asked.
        const auto before = static_cast<std::ptrdiff_t>(up.AskCount());
        // An empty stop token has no stop source behind it, so only the answers or the time limits
        // can end these lookups.
        auto r = resolverFor(up.Address(), row.tryTimeout).Resolve({}, row.host);
        if (row.wantError.empty()) {
            // A failed assertion leaves the whole test and not just the row, because the value
            // below cannot be read from an error.
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(*r, row.want);
        } else {
            std::string want = row.wantError;
            // The fake's address is known only at run time, so the rows carry a mark for it; 8 is
            // the length of "{server}".
            if (auto at = want.find("{server}"); at != std::string::npos)
                want.replace(at, 8, up.Address());
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), want);
        }
        const auto all = up.Asks();
        const std::vector<Ask> asks(all.begin() + before, all.end());
        EXPECT_EQ(asks.size(), row.asks);
        EXPECT_EQ(std::count_if(asks.begin(), asks.end(), [](const Ask& a) { return a.tcp; }),
                  static_cast<std::ptrdiff_t>(row.tcpAsks));
    }
}

TEST(StubResolver, AsksBothTypesUnderFreshIDs) {
    FakeUpstream up;
    up.SetScript(perType(v4({"192.0.2.1"}), v6({})));
    const auto resolver = resolverFor(up.Address());
    // Four lookups of two types give the eight questions expected below. The empty AAAA reply does
    // not make a lookup fail, since the A reply has an address.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(resolver.Resolve({}, "Example.COM"));
    const auto asks = up.Asks();
    ASSERT_EQ(asks.size(), 8u);
    std::set<std::uint16_t> ids;
    for (std::size_t i = 0; i < asks.size(); i += 2) {
        // Compared as sets, because the two queries of a lookup may be recorded in either order.
        // Stepping by two works because each lookup ends before the next begins.
        EXPECT_EQ(std::set<std::uint16_t>({asks[i].qtype, asks[i + 1].qtype}),
                  std::set<std::uint16_t>({kA, kAAAA}));
        // The name goes out in the caller's spelling; lower case is used only for comparing names.
        EXPECT_EQ(asks[i].qname, "Example.COM");
    }
    for (const auto& a : asks) ids.insert(a.id);
    EXPECT_GE(ids.size(), 7u);  // 8 random 16-bit IDs: a repeat is possible but rare
}

TEST(StubResolver, IPLiteralsNeedNoQuery) {
    // Counts the calls of pickServer. Zero at the end shows that a literal returns before a server
    // is even chosen, so the address given here is not contacted.
    int picks = 0;
    StubResolver resolver({.pickServer = [&] {
        ++picks;
        return std::string("192.0.2.53:53");
    }});
    const std::pair<const char*, const char*> rows[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8::7", "2001:db8::7"},
        {"[2001:db8::7]", "2001:db8::7"},
        {"[::1]", "::1"},
    };
    for (const auto& [host, want] : rows) {
        SCOPED_TRACE(host);
        auto r = resolver.Resolve({}, host);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, Addrs{want});
    }
    EXPECT_EQ(picks, 0);
}

TEST(StubResolver, ServerPickedForEachLookup) {
    FakeUpstream first, second;
    first.SetScript(perType(v4({"192.0.2.1"}), v6({})));
    second.SetScript(perType(v4({"192.0.2.2"}), v6({})));
    int n = 0;
    // The first call gives the first fake and later calls the second. Two questions at each fake
    // show that pickServer runs once per lookup and that both types go to the server it gave.
    StubResolver resolver({.pickServer = [&] { return (n++ == 0 ? first : second).Address(); }});
    EXPECT_EQ(resolver.Resolve({}, "example.com"), Addrs{"192.0.2.1"});
    EXPECT_EQ(resolver.Resolve({}, "example.com"), Addrs{"192.0.2.2"});
    EXPECT_EQ(first.AskCount(), 2u);
    EXPECT_EQ(second.AskCount(), 2u);
}

TEST(StubResolver, SilentServerFailsAfterItsTries) {
    FakeUpstream up;
    up.Drop();
    auto r = resolverFor(up.Address(), 200ms, 2).Resolve({}, "example.com");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "lookup example.com on " + up.Address() + ": i/o timeout");
    // Two types, each sent twice: a silent server gets four questions before the lookup gives up.
    EXPECT_EQ(up.AskCount(), 4u);
}

TEST(StubResolver, DeadlineEndsTheLookup) {
    FakeUpstream up;
    up.Drop();
    const auto start = std::chrono::steady_clock::now();
    // A hundred tries of 200 ms would take 20 seconds, so only the 500 ms deadline can end this
    // lookup in the time allowed.
    auto r = resolverFor(up.Address(), 200ms, 100, 500ms).Resolve({}, "example.com");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "lookup example.com on " + up.Address() + ": i/o timeout");
    // The lower bound shows that the lookup did not give up early; the upper one leaves a second
    // for a slow machine.
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_LE(up.AskCount(), 6u);  // three sends of each type fit in 500 ms
}

TEST(StubResolver, StopEndsTheLookupPromptly) {
    std::stop_source stop;  // outlives the fake, whose thread touches it
    FakeUpstream up;
    // The stop arrives with the queries, which are never answered.
    up.SetScript([&](const Ask&) {
        // The script may run for both queries; asking again for a stop already requested has no
        // effect.
        stop.request_stop();
        return std::vector<Send>{};
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = resolverFor(up.Address()).Resolve(stop.get_token(), "example.com");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    // The text differs from the "i/o timeout" of an expired lookup, so it shows which of the two
    // ended this one.
    EXPECT_EQ(r.error().message(), "lookup example.com on " + up.Address() + ": canceled");
    EXPECT_LT(took, 1s);  // well inside the first try's 2 s
}

TEST(StubResolver, NoServerListening) {
    std::string address;
    {
        // Leaving the inner block destroys the fake, so the lookup below meets an address where
        // nothing listens.
        FakeUpstream gone;  // a port that was free a moment ago
        address = gone.Address();
    }
    const auto start = std::chrono::steady_clock::now();
    auto r = resolverFor(address).Resolve({}, "example.com");
    ASSERT_FALSE(r);
    // The refusal comes back on the second send or on the wait for replies.
    EXPECT_TRUE(r.error().message() ==
                    "lookup example.com on " + address + ": write udp: connection refused" ||
                r.error().message() ==
                    "lookup example.com on " + address + ": read udp: connection refused")
        << r.error().message();
    // The refusal must end the lookup at once; waiting out both tries would take four seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(StubResolver, UnusableInput) {
    const std::pair<const char*, const char*> rows[] = {
        {"", "lookup : invalid host name"},
        {".", "lookup .: invalid host name"},
        {"[example.com]", "lookup [example.com]: invalid host name"},
    };
    // These names are refused before a Lookup is built, so this server is not contacted.
    auto resolver = resolverFor("192.0.2.53:53");
    for (const auto& [host, want] : rows) {
        SCOPED_TRACE(host);
        auto r = resolver.Resolve({}, host);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), want);
    }
    // The host is valid here and the server is not: Run fails on parsing the URL as an endpoint,
    // before a channel is opened, and puts the host in front of the parse error.
    auto r = resolverFor("https://dns.example/dns-query").Resolve({}, "example.com");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "lookup example.com: upstream https://dns.example/dns-query: not an IP address");
}

TEST(OwnResolver, PickOrder) {
    struct Row {
        const char* name;
        std::vector<std::string> system, handler;
        std::string bootstrap, want;
    };
    const std::string doh = "https://dns.example/dns-query";
    // The rows go down the order of choice: each source is used only when those before it are
    // empty or hold nothing usable. The last row passes the result of BootstrapAddress on as the
    // bootstrap, which joins the two functions.
    const Row rows[] = {
        {"system resolver first",
         {"192.168.1.1:53", "10.0.0.1:53"},
         {"9.9.9.9:53"},
         "8.8.8.8:53",
         "192.168.1.1:53"},
        {"loopback system resolvers skipped",
         {"127.0.0.1:53", "[::1]:53"},
         {"9.9.9.9:53"},
         "8.8.8.8:53",
         "9.9.9.9:53"},
        {"first plain handler upstream",
         {},
         {doh, "http://dns.example/q", "9.9.9.9:53", "1.0.0.1:53"},
         "8.8.8.8:53",
         "9.9.9.9:53"},
        {"handler with only DoH upstreams", {}, {doh}, "8.8.8.8:53", "8.8.8.8:53"},
        {"no handler", {}, {}, "8.8.8.8:53", "8.8.8.8:53"},
        {"only DoH from the start",
         {},
         {doh},
         BootstrapAddress({doh, "http://dns.example/q"}),
         "1.1.1.1:53"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PickOwnResolver(row.system, row.handler, row.bootstrap), row.want);
    }
}

TEST(OwnResolver, BootstrapAddress) {
    struct Row {
        const char* name;
        std::vector<std::string> upstreams;
        std::string want;
    };
    // An entry comes back exactly as written, with its brackets and port. The fixed address
    // appears both for an empty list and for one where every entry is a DoH URL.
    const Row rows[] = {
        {"first plain entry",
         {"https://dns.example/dns-query", "9.9.9.9:53", "1.0.0.1:53"},
         "9.9.9.9:53"},
        {"IPv6 entry", {"[2606:4700::1111]:53"}, "[2606:4700::1111]:53"},
        {"empty list", {}, "1.1.1.1:53"},
        {"only URLs", {"https://a.example/dns-query", "http://b.example/dns-query"}, "1.1.1.1:53"},
        {"scheme prefixes compared case-sensitively",
         {"HTTPS://a.example/dns-query"},
         "HTTPS://a.example/dns-query"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BootstrapAddress(row.upstreams), row.want);
    }
}

}  // namespace
}  // namespace wardlet::dns
