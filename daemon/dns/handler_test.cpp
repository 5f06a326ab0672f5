/*
 * Sends queries through a Handler built on fake parts and checks the reply, the counters, the
 * recorded query and the cache. Fixture owns the handler, its collaborators and a fake clock; Rig
 * posts each query to one loop thread and hands the reply back to the test thread. Records and
 * cache entries can appear after the reply, so tests poll for them in real time, while cache ages
 * and resolver windows move with the fake clock. The Resolution tests call the resolver chain
 * directly, on the same loop when it has to run a coroutine.
 */
#include "dns/handler.hpp"

#include <gtest/gtest.h>

#include "dns/special_names.hpp"
#include "dns/testing/handler_rig.hpp"
#include "dns/wire_build.hpp"

namespace wardlet::dns {
namespace {

using namespace std::chrono;
using test::Behaviour;
using test::query;

constexpr const char* kUp = "10.0.0.1:53";
constexpr const char* kUp2 = "10.0.0.2:53";
constexpr const char* kSys = "10.0.0.9:53";

void withSystemDNS(HandlerConfig& c) {
    c.SystemDNS = [] { return std::vector<std::string>{kSys}; };
}

struct Seen {
    model::Query q;
    std::string via;
};

// One handler with its collaborators, answering on one loop thread; tweak adjusts the
// config before the handler is built.
struct Fixture {
    // config() reads parts and ex and stores a callback that uses mu and seen, so those members
    // must be declared above h to exist before the handler does. Only kUp gets a script here; an
    // address without one fails, so a test that needs kSys or another resolver has to script it.
    explicit Fixture(const std::function<void(HandlerConfig&)>& tweak = nullptr) : parts(clock), h(config(tweak)) {
        ex.Set(kUp, {});
    }
    // This body runs before any member is destroyed, so the pool is closed while the handler, the
    // exchange and the record list that its jobs may touch still exist.
    ~Fixture() { parts.pool.Close(); }

    HandlerConfig config(const std::function<void(HandlerConfig&)>& tweak) {
        HandlerConfig c = parts.config(ex, {kUp});
        c.OnRecord = [this](const model::Query& q, const std::string& via) {
            // The test thread reads seen while the handler may be adding to it, so both sides take
            // mu.
            std::lock_guard lock(mu);
            seen.push_back({q, via});
        };
        // The tweak comes last so that a test can replace anything set above, including the record
        // hook.
        if (tweak) tweak(c);
        return c;
    }

    // Polls until want records exist or the limit passes, then returns a copy either way, so a
    // missing record shows up as a wrong size in the caller instead of a hang. The deadline uses
    // the real clock because the fixture's own clock stands still. The lock is dropped before each
    // sleep, or the hook could not add anything.
    std::vector<Seen> records(std::size_t want, milliseconds limit = milliseconds(1000)) {
        auto until = steady_clock::now() + limit;
        for (;;) {
            {
                std::lock_guard lock(mu);
                if (seen.size() >= want || steady_clock::now() > until) return seen;
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
    }

    // The order must match enum C below, whose values index this array. Forwarded, for example, is
    // 6 and picks UpstreamForwarded.
    std::array<std::uint64_t, 7> counters() {
        auto s = h.SnapshotMetrics();
        return {s.Allowed, s.Blocked, s.Cached, s.Coalesced, s.ServFail, s.RateLimited, s.UpstreamForwarded};
    }

    base::FakeClock clock;
    test::FakeExchange ex;
    test::HandlerParts parts;
    std::mutex mu;
    std::vector<Seen> seen;
    Handler h;
    test::Rig rig;  // last: its loop stops before anything it uses goes away
};

// Gives back a default Info when there is no reply, and marks the test failed without stopping it,
// so callers can go on to read fields but must check for a value before using the bytes
// themselves.
wire::Info parsed(const std::optional<wire::Bytes>& m) {
    wire::Info info;
    EXPECT_TRUE(m.has_value());
    if (m) {
        EXPECT_EQ(wire::parse(*m, info), wire::WireError::kOk);
    }
    return info;
}

enum C { Allowed, Blocked, Cached, Coalesced, ServFail, RateLimited, Forwarded };

// Each row asks one A query of a fresh Fixture and names the path it should take. configure
// changes the config before the handler is built, setup acts on the finished fixture, and counted
// lists the counters that must rise by one; a counter not listed must stay as it was.
TEST(Handler, PathTable) {
    struct Row {
        const char* path;
        const char* name;
        std::function<void(Fixture&)> setup;
        std::uint8_t rcode;
        std::vector<C> counted;
        bool recorded;
        const char* via;
        const char* upstream;
        bool blocked = false;
        bool cached = false;
        std::function<void(HandlerConfig&)> configure = nullptr;
    } rows[] = {
        {"captive", "captive.apple.com", [](Fixture& f) { f.ex.Set(kSys, {}); }, 0, {Allowed, Forwarded}, true,
         "captive 10.0.0.9:53 (captive)", "10.0.0.9:53 (captive)", false, false, withSystemDNS},
        {"captive failed", "www.msftconnecttest.com", [](Fixture& f) { f.ex.Set(kUp, {.fail = true}); }, 2,
         {ServFail}, true, "captive 10.0.0.1:53", ""},
        {"remote forwarding", "ads.example",
         [](Fixture& f) {
             // The spaces around the address must be trimmed, since the exchange is scripted for
             // the bare text and fails any other. The name asked is one the blocker blocks, so
             // getting the remote's code 3 shows that forwarding comes before blocking, and this
             // path neither counts nor records.
             f.h.Resolvers().SetRemoteDNS(" 10.0.0.7:53 ");
             f.ex.Set("10.0.0.7:53", {.rcode = 3, .answers = 0});
         },
         3, {}, false, "", ""},
        {"rate-limited", "www.example.com", nullptr, 5, {RateLimited}, false, "", "", false, false,
         [](HandlerConfig& c) {
             static dns::RateLimiter rl(1, 1);
             rl.Allow("127.0.0.1");
             c.RateLimiter = &rl;
         }},
        {"canary", "Use-Application-DNS.net.", nullptr, 3, {Blocked}, true, "canary", "", true},
        {"blocked", "ads.example", nullptr, 0, {Blocked}, true, "blocked", "", true},
        {"threat", "evil.example", nullptr, 0, {Blocked}, true, "ai-threat", "", true, false,
         [](HandlerConfig& c) {
             // Matching on both arguments checks that the hook is given the name without a final
             // dot and the type as text.
             c.SyncThreatCheck = [](std::string_view d, std::string_view qt, std::string_view) {
                 return d == "evil.example" && qt == "A";
             };
         }},
        {"fresh hit", "Hit.Example",
         [](Fixture& f) { f.parts.cache.Put("hit.example|1|1", wire::test::MsgWriter().question("hit.example", 1).a("", 300).take()); },
         0, {Cached, Allowed}, true, "cache", "", false, true},
        {"refreshing hit", "hit.example",
         [](Fixture& f) {
             // The entry lives 100 seconds and the clock moves 95, so 5 seconds remain: still
             // served, but close enough to its end to be labelled as refreshing. The fresh row
             // above has the full 300 left.
             f.parts.cache.Put("hit.example|1|1", wire::test::MsgWriter().question("hit.example", 1).a("", 100).take());
             f.clock.Advance(seconds(95));
         },
         0, {Cached, Allowed}, true, "cache (refreshing)", "", false, true},
        {"led", "www.example.com", nullptr, 0, {Allowed, Forwarded}, true, "upstream 10.0.0.1:53", "10.0.0.1:53"},
        // A failed lookup stores no upstream, but its via label names the one asked.
        {"failed", "www.example.com", [](Fixture& f) { f.ex.Set(kUp, {.fail = true}); }, 2, {ServFail}, true,
         "upstream 10.0.0.1:53", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        Fixture f(r.configure);
        if (r.setup) r.setup(f);
        // Taken after setup, so whatever setup did is not counted as part of the query.
        auto before = f.counters();
        auto reply = f.rig.ask(f.h, query(r.name, wire::type::A));
        wire::Info info = parsed(reply);
        EXPECT_EQ(info.header.rcode(), r.rcode);
        EXPECT_EQ(info.header.id, 0x4242);
        // Passing the row's name through the wire form adds the final dot if it lacks one but
        // keeps its letter case, so the reply must repeat the question as the client spelled it.
        EXPECT_EQ(wire::nameToString(info.question.name), wire::nameToString([&] {
                      wire::Name n;
                      wire::nameFromText(r.name, n);
                      return n;
                  }()));
        auto seen = f.records(r.recorded ? 1 : 0, milliseconds(r.recorded ? 1000 : 50));
        auto after = f.counters();
        std::array<std::uint64_t, 7> want = before;
        // For the led row this raises Allowed and Forwarded by one each, and comparing whole
        // arrays also catches a counter that rose without being listed.
        for (C c : r.counted) ++want[c];
        EXPECT_EQ(after, want);
        ASSERT_EQ(seen.size(), r.recorded ? 1u : 0u);
        if (!r.recorded) continue;
        EXPECT_EQ(seen[0].via, r.via);
        EXPECT_EQ(seen[0].q.Upstream, r.upstream);
        EXPECT_EQ(seen[0].q.Blocked, r.blocked);
        EXPECT_EQ(seen[0].q.Cached, r.cached);
        EXPECT_EQ(seen[0].q.QType, "A");
        EXPECT_EQ(seen[0].q.Client, "127.0.0.1");
        // The record holds the working form of the name rather than the client's spelling, unlike
        // the question in the reply.
        std::string domain = wire::workingName([&] {
            wire::Name n;
            wire::nameFromText(r.name, n);
            return n;
        }());
        EXPECT_EQ(seen[0].q.Domain, domain);
    }
}

TEST(Handler, FormErrForZeroOrTwoQuestionsCountsNothing) {
    Fixture f;
    // The reply repeats the first question alone, and the query goes in as non-UDP.
    wire::Bytes two = wire::test::MsgWriter(9, wire::flag::RD).question("a.example", 1).question("b.example", 1).take();
    wire::Info info = parsed(f.rig.ask(f.h, two, false));
    EXPECT_EQ(info.header.rcode(), wire::rcode::FormErr);
    EXPECT_EQ(wire::nameToString(info.question.name), "a.example.");
    EXPECT_EQ(f.counters(), (std::array<std::uint64_t, 7>{}));
    // Asking for one record makes the wait last its full 50 ms; asking for none would return at
    // once and prove nothing.
    EXPECT_TRUE(f.records(1, milliseconds(50)).empty());
}

// The answering thread only appends to its batch: with no time passing and no
// batch full, nothing reaches the hook until the handler closes, and then
// every recorded query does, in the order it was answered.
TEST(Handler, RecordedQueriesReachOnQueryInOrderByTheClose) {
    // mu and got are declared before the fixture because the hook refers to them and may still be
    // called while the handler closes.
    std::mutex mu;
    std::vector<std::string> got;
    Fixture f([&](HandlerConfig& c) {
        c.OnQuery = [&](std::span<const model::Query> qs) {
            std::lock_guard lock(mu);
            for (const auto& q : qs) got.push_back(q.QType + " " + q.Domain);
        };
    });
    const std::uint16_t types[] = {wire::type::A, wire::type::AAAA, wire::type::MX};
    std::vector<std::string> want;
    // The types cycle A, AAAA, MX, so a batch delivered out of order would not match want. The
    // name is a blocked one, which keeps the upstream out of the test.
    for (int i = 0; i < 30; ++i) {
        const std::uint16_t t = types[i % 3];
        ASSERT_TRUE(f.rig.ask(f.h, query("ads.example", t)));
        want.push_back(std::string(wire::TypeName(t)) + " ads.example");
    }
    // Waiting for all 30 records first makes the empty check below meaningful: the queries have
    // been recorded, yet none has been handed to OnQuery.
    ASSERT_EQ(f.records(30).size(), 30u);
    {
        std::lock_guard lock(mu);
        EXPECT_TRUE(got.empty());
    }
    // The lock must be free here, because the hook takes it while Close hands over the batch.
    f.h.Close();
    std::lock_guard lock(mu);
    EXPECT_EQ(got, want);
}

TEST(Handler, RecordedClientIsTheCanonicalAddressText) {
    struct Row {
        const char* name;
        const char* from;
        const char* client;
    } rows[] = {
        {"one digit octets", "1.2.3.4", "1.2.3.4"},
        {"zeros and maxima", "0.10.100.255", "0.10.100.255"},
        {"longest form", "255.255.255.255", "255.255.255.255"},
        {"ipv6 compressed", "2001:0db8:0:0:0:0:0:1", "2001:db8::1"},
        {"a proxy's text that names no address", "proxy.example", "proxy.example"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f;
        ASSERT_TRUE(f.rig.ask(f.h, query("ads.example", wire::type::A), true, r.from));
        auto seen = f.records(1);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].q.Client, r.client);
    }
}

TEST(Handler, LedAnswerIsCachedAndHitsCarryTheClientsCase) {
    Fixture f;
    auto r1 = parsed(f.rig.ask(f.h, query("Example.COM.", wire::type::A, 1)));
    EXPECT_EQ(wire::nameToString(r1.question.name), "Example.COM.");
    // The answer may be stored after the client has its reply, so this waits up to 100 times 5 ms
    // for it to appear.
    for (int i = 0; i < 100 && f.parts.cache.Len() == 0; ++i) std::this_thread::sleep_for(milliseconds(5));
    wire::Bytes stored;
    // The key is in lower case although the client asked for Example.COM, which is why the
    // differently spelled query below can hit the same entry. That hit must carry its own spelling
    // and id, not those of the query that filled the cache.
    ASSERT_EQ(f.parts.cache.Get("example.com|1|1", stored), dns::Cache::State::Fresh);
    auto r2 = parsed(f.rig.ask(f.h, query("eXAMPLE.com", wire::type::A, 2)));
    EXPECT_EQ(wire::nameToString(r2.question.name), "eXAMPLE.com.");
    EXPECT_EQ(r2.header.id, 2);
    EXPECT_EQ(f.ex.AskCount(), 1u);
    EXPECT_EQ(f.h.SnapshotMetrics().Cached, 1u);
}

TEST(Handler, DOAndCDAnswersAreCachedApartAndNoOptReachesAClientWithout) {
    Fixture f;
    wire::Name n;
    wire::nameFromText("sec.example", n);
    wire::Bytes withDO;
    wire::buildQuery(n, wire::type::A, 5, {.udpSize = 1232, .doBit = true}, withDO);
    auto r1 = parsed(f.rig.ask(f.h, withDO));
    EXPECT_TRUE(r1.opt.present);
    for (int i = 0; i < 100 && f.parts.cache.Len() == 0; ++i) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(f.parts.cache.Len(), 1u);
    // A plain query does not get the DO answer from the cache, and gets no OPT.
    auto r2 = parsed(f.rig.ask(f.h, query("sec.example", wire::type::A, 6)));
    EXPECT_FALSE(r2.opt.present);
    // Two asks show that the second query went upstream instead of taking the stored DO answer.
    EXPECT_EQ(f.ex.AskCount(), 2u);
}

// The rows share one fixture and depend on their order. The first stores the DO answer, the second
// asks again and stores a plain one, and the third is served from that plain entry, so three
// queries make two asks and one hit.
TEST(Handler, AClientThatSentAnOptGetsOneWhateverTheCacheEntryHeld) {
    Fixture f;
    wire::Name n;
    wire::nameFromText("edns.example", n);
    auto withOpt = [&](std::uint16_t id, std::uint16_t size, bool doBit) {
        wire::Bytes q;
        wire::buildQuery(n, wire::type::A, id, {.udpSize = size, .doBit = doBit}, q);
        return q;
    };
    const struct {
        const char* client;
        wire::Bytes query;
        bool opt;
        std::uint16_t udpSize;
        bool doBit;
        std::size_t entries;  // cached answers afterwards
    } rows[] = {
        {"EDNS 1232 with DO: the upstream's OPT", withOpt(1, 1232, true), true, 1232, true, 1},
        {"no EDNS: none, and the answer is cached without", query("edns.example", wire::type::A, 2), false, 0, false,
         2},
        {"EDNS 4096 without DO, from that entry: ours", withOpt(3, 4096, false), true, 1232, false, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.client);
        auto reply = parsed(f.rig.ask(f.h, r.query));
        EXPECT_EQ(reply.header.ancount, 1);
        EXPECT_EQ(reply.opt.present, r.opt);
        EXPECT_EQ(reply.opt.udpSize, r.udpSize);
        EXPECT_EQ(reply.opt.doBit, r.doBit);
        for (int i = 0; i < 100 && f.parts.cache.Len() < r.entries; ++i) std::this_thread::sleep_for(milliseconds(5));
        EXPECT_EQ(f.parts.cache.Len(), r.entries);
    }
    EXPECT_EQ(f.ex.AskCount(), 2u);
    EXPECT_EQ(f.h.SnapshotMetrics().Cached, 1u);
}

// RFC 6891: the replies the handler builds itself answer an OPT with one too.
TEST(Handler, ItsOwnRepliesCarryAnOptWhenTheQueryDid) {
    const struct {
        const char* path;
        const char* name;
        int questions;
        std::uint8_t rcode;
        std::function<void(Fixture&)> setup;
        std::function<void(HandlerConfig&)> configure = nullptr;
    } rows[] = {
        {"sinkhole", "ads.example", 1, wire::rcode::NoError, nullptr},
        {"canary", "use-application-dns.net", 1, wire::rcode::NXDomain, nullptr},
        {"failed lookup", "www.example.com", 1, wire::rcode::ServFail,
         [](Fixture& f) { f.ex.Set(kUp, {.fail = true}); }},
        {"two questions", "www.example.com", 2, wire::rcode::FormErr, nullptr},
        {"rate-limited", "www.example.com", 1, wire::rcode::Refused, nullptr,
         [](HandlerConfig& c) {
             static dns::RateLimiter rl(1, 1);
             rl.Allow("127.0.0.1");
             c.RateLimiter = &rl;
         }},
    };
    // Each path runs with and without an OPT in the query, on a new fixture each time, because a
    // reply must not carry an OPT to a client that sent none.
    for (const auto& r : rows) {
        for (bool edns : {true, false}) {
            SCOPED_TRACE(std::string(r.path) + (edns ? ", EDNS" : ", no EDNS"));
            Fixture f(r.configure);
            if (r.setup) r.setup(f);
            wire::test::MsgWriter q(0x4242, wire::flag::RD);
            for (int i = 0; i < r.questions; ++i) q.question(r.name, wire::type::A);
            if (edns) q.opt(4096, true);
            wire::Info reply = parsed(f.rig.ask(f.h, q.take()));
            EXPECT_EQ(reply.header.rcode(), r.rcode);
            EXPECT_EQ(reply.opt.present, edns);
            if (edns) {
                EXPECT_EQ(reply.opt.udpSize, wire::kOwnUDPSize);
                // The DO bit is copied from the query, while the size is the handler's own and not
                // the 4096 asked with.
                EXPECT_TRUE(reply.opt.doBit);
            }
        }
    }
}

// A reader takes records one after another with no gaps, so an OPT appended behind stray bytes
// would be misread. Finding both the answer and the OPT shows that the strays were cut first.
TEST(Handler, BytesPastTheLastRecordGoBeforeAnOptIsAdded) {
    Fixture f;
    // An upstream without EDNS that leaves bytes after its records.
    f.ex.Set(kUp, {.trailing = 3, .edns = false});
    wire::Name n;
    wire::nameFromText("junk.example", n);
    wire::Bytes q;
    wire::buildQuery(n, wire::type::A, 2, {.udpSize = 1232}, q);
    auto reply = parsed(f.rig.ask(f.h, q));
    EXPECT_EQ(reply.header.ancount, 1);
    EXPECT_TRUE(reply.opt.present);
    EXPECT_EQ(reply.opt.udpSize, 1232);
}

// A blocked name is answered by type: MX gets success with no records, while AAAA gets one address
// record with a TTL of 60.
TEST(Handler, SinkholeForms) {
    Fixture f;
    auto mx = parsed(f.rig.ask(f.h, query("ads.example", wire::type::MX)));
    EXPECT_EQ(mx.header.rcode(), 0);
    EXPECT_EQ(mx.header.ancount, 0);
    auto aaaa = f.rig.ask(f.h, query("ADS.example", wire::type::AAAA));
    wire::Info ai = parsed(aaaa);
    // Stops the test before the reply is dereferenced below; a missing reply leaves the count at
    // 0.
    ASSERT_EQ(ai.header.ancount, 1);
    wire::forEachRecord(*aaaa, ai, [&](const wire::Record& r) {
        EXPECT_EQ(r.type, wire::type::AAAA);
        EXPECT_EQ(r.ttl, 60u);
        wire::Name owner;
        std::size_t end = 0;
        wire::readName(*aaaa, r.start, &owner, end);
        // The owner name keeps the capitals of the query, so a client that compares case exactly
        // still accepts the record.
        EXPECT_EQ(wire::nameToString(owner), "ADS.example.");
    });
}

TEST(Handler, UDPRepliesAreTruncatedOthersGoWhole) {
    Fixture f;
    f.ex.Set(kUp, {.answers = 70});  // about 1,100 bytes
    auto udp = f.rig.ask(f.h, query("big.example", wire::type::A, 1), true);
    ASSERT_TRUE(udp);
    // The query has no OPT, so the classic DNS limit of 512 bytes applies over UDP.
    EXPECT_LE(udp->size(), 512u);
    EXPECT_TRUE(parsed(udp).header.tc());
    // Same name again over a non-UDP path. Wherever this answer comes from, it must be the full
    // one and not the copy cut for UDP.
    auto tcp = f.rig.ask(f.h, query("big.example", wire::type::A, 2), false);
    ASSERT_TRUE(tcp);
    EXPECT_GT(tcp->size(), 1000u);
    EXPECT_FALSE(parsed(tcp).header.tc());
}

TEST(Resolution, HedgeDelayFollowsTheFirstUpstream) {
    Fixture f;
    f.h.Resolvers().SetUpstreams({kUp, kUp2});
    // With no round trip measured yet, the delay is 250 ms.
    EXPECT_EQ(f.h.Resolvers().hedgeDelay(), milliseconds(250));
    struct Row {
        std::int64_t rttMs;
        // The rows fit twice the round trip held between 250 and 500 ms: 40 gives 80 and is raised
        // to 250, 180 gives 360, and 400 gives 800 and is cut to 500.
        milliseconds want;
    } rows[] = {{40, milliseconds(250)}, {180, milliseconds(360)}, {400, milliseconds(500)}};
    for (const auto& r : rows) {
        // A new fixture for each row, since a second sample for the same upstream would be blended
        // with the first.
        Fixture g;
        g.h.Resolvers().SetUpstreams({kUp});
        g.h.Resolvers().noteRTT(kUp, r.rttMs * 1'000'000);
        EXPECT_EQ(g.h.Resolvers().hedgeDelay(), r.want) << r.rttMs;
    }
    f.h.Resolvers().noteRTT(kUp, 100'000'000);
    f.h.Resolvers().noteRTT(kUp, 200'000'000);
    // The new sample weighs three tenths: 0.7 times 100 ms plus 0.3 times 200 ms is 130 ms.
    EXPECT_EQ(f.h.Resolvers().getRTT(kUp), 130'000'000);
    f.h.Resolvers().noteRTT(kUp2, 5);
    // Replacing the list drops the times of upstreams no longer in it, so kUp reads 0 and the
    // metrics keep just the entry for kUp2.
    f.h.Resolvers().SetUpstreams({kUp2});
    EXPECT_EQ(f.h.Resolvers().getRTT(kUp), 0);
    EXPECT_EQ(f.h.SnapshotMetrics().UpstreamRTT.size(), 1u);
}

// Shows which resolver's answer wins. The system resolver is tried after silence, NXDOMAIN,
// REFUSED or an empty A answer, but an empty HTTPS answer (type 65) stands even though the system
// has one to give. When both return an empty A answer, the upstream's is kept. Only silence from
// the upstreams makes the result uncacheable and opens the captive window.
TEST(Resolution, ChainTable) {
    struct Row {
        const char* name;
        std::uint16_t qtype;
        Behaviour up, sys;
        std::string wantLabel;
        bool noCache;
        bool windowAfter;
    } rows[] = {
        {"upstream answer", 1, {}, {}, kUp, false, false},
        {"NXDOMAIN upstream, system knows it", 1, {.rcode = 3, .answers = 0}, {}, std::string(kSys) + " (system)",
         false, false},
        {"upstreams silent, system answers: captive window", 1, {.fail = true}, {},
         std::string(kSys) + " (system)", true, true},
        {"HTTPS NODATA is final", 65, {.answers = 0}, {}, kUp, false, false},
        {"A NODATA asks the system", 1, {.answers = 0}, {.answers = 0}, kUp, false, false},
        {"REFUSED upstream, system replies NXDOMAIN", 1, {.rcode = 5, .answers = 0}, {.rcode = 3, .answers = 0},
         std::string(kSys) + " (system)", false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f(withSystemDNS);
        f.ex.Set(kUp, r.up);
        f.ex.Set(kSys, r.sys);
        wire::Bytes req = query("x.example", r.qtype);
        // Named: the lookup starts later and keeps a reference to its domain list.
        const std::vector<std::string> noDomain;
        ResolveResult rr = f.rig.run<ResolveResult>([&]() { return f.h.Resolvers().resolveWith(req, noDomain); });
        EXPECT_EQ(rr.up, r.wantLabel);
        EXPECT_EQ(rr.noCache, r.noCache);
        EXPECT_EQ(f.h.Resolvers().inCaptiveFallback(), r.windowAfter);
    }
}

// The first lookup finds the upstream silent and opens the window; the second, inside it, is
// labelled as fallback and must not be cached. After 16 seconds the window is over, so the label
// is that of an ordinary system answer again.
TEST(Resolution, CaptiveWindowAndDownMarks) {
    Fixture f(withSystemDNS);
    f.ex.Set(kUp, {.fail = true});
    f.ex.Set(kSys, {});
    wire::Bytes req = query("x.example", 1);
    const std::vector<std::string> noDomain;
    auto resolve = [&] {
        return f.rig.run<ResolveResult>([&]() { return f.h.Resolvers().resolveWith(req, noDomain); });
    };
    EXPECT_EQ(resolve().up, std::string(kSys) + " (system)");
    ResolveResult inWindow = resolve();
    EXPECT_EQ(inWindow.up, std::string(kSys) + " (captive-fallback)");
    EXPECT_TRUE(inWindow.noCache);
    f.clock.Advance(seconds(16));
    EXPECT_EQ(resolve().up, std::string(kSys) + " (system)");

    // Per-domain resolvers: a silent one is marked down and skipped for 60 s.
    f.ex.Set("10.0.0.5:53", {.fail = true});
    f.ex.Set("10.0.0.6:53", {});
    std::vector<std::string> domain{"10.0.0.5:53", "10.0.0.6:53"};
    ResolveResult d = f.rig.run<ResolveResult>([&]() { return f.h.Resolvers().resolveWith(req, domain); });
    EXPECT_EQ(d.up, "10.0.0.6:53 (domain)");
    EXPECT_TRUE(f.h.Resolvers().systemSkipped("10.0.0.5:53"));
    f.h.Resolvers().ClearSystemDown();
    // ClearSystemDown lifts the down mark without any time passing, and no captive window is left
    // after it either.
    EXPECT_FALSE(f.h.Resolvers().systemSkipped("10.0.0.5:53"));
    EXPECT_FALSE(f.h.Resolvers().inCaptiveFallback());
}

TEST(Handler, CloseClosesTheExchangeAndTheGivenPool) {
    Fixture f;
    EXPECT_FALSE(f.parts.pool.Closed());
    f.h.Close();
    EXPECT_TRUE(f.ex.closed);
    EXPECT_TRUE(f.parts.pool.Closed());
    f.h.Close();  // a second close returns at once
    EXPECT_TRUE(f.parts.pool.Closed());
}

TEST(SpecialNames, CaptiveAndCanary) {
    EXPECT_TRUE(IsCaptivePortalDomain(" Captive.Apple.com. "));
    EXPECT_TRUE(IsCaptivePortalDomain("x.captive.apple.com"));
    EXPECT_TRUE(IsCaptivePortalDomain("ipv6.msftconnecttest.com"));
    // The name ends with the text of a listed one, but not at a dot, so a plain suffix comparison
    // would wrongly accept it.
    EXPECT_FALSE(IsCaptivePortalDomain("notcaptive.apple.com"));
    EXPECT_FALSE(IsCaptivePortalDomain(""));
    EXPECT_TRUE(isCanaryName("use-application-dns.net"));
    // Unlike captive names, the canary matches exactly and not for names below it.
    EXPECT_FALSE(isCanaryName("x.use-application-dns.net"));
}

}  // namespace
}  // namespace wardlet::dns
