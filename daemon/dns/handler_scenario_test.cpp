// The handler's timing behaviour replayed on virtual time: hedge pacing, per-ask
// time-outs, coalescing, the upstream slot wait and background refreshes.

#include <gtest/gtest.h>

#include "dns/testing/scenario.hpp"

namespace wardlet::dns {
namespace {

using namespace std::chrono;
using namespace test;

// Each scenario is a list of steps: scripted upstream behaviour, client queries, advances of
// virtual time, and checks on replies, upstream asks, via labels and counters. Steps run in list
// order, so a script must come before the query it shapes, and a check sees the state at the
// virtual time reached so far. Time limits are pinned by checking 1 ms before the moment and again
// at it, where a reply code of -1 means that no reply has come yet. Asks accumulate over a
// scenario, so each later list repeats the earlier entries.
constexpr const char* kUp = "10.0.0.1:53";
constexpr const char* kUp2 = "10.0.0.2:53";
constexpr const char* kUp3 = "10.0.0.3:53";

// The order matters: the cases expect kUp to be asked first, then kUp2, then kUp3.
void threeUpstreams(HandlerConfig& c) { c.Upstreams = {kUp, kUp2, kUp3}; }

// Put straight into the cache, this reply gives a hit without a lookup, so the ask list shows the
// refresh alone.
wire::Bytes cachedA(std::string_view name, std::uint32_t ttl) {
    return wire::test::MsgWriter().question(std::string(name), wire::type::A).a("", ttl).take();
}

struct Case {
    const char* name;
    // Applied through the Scenario's constructor, since the handler reads its upstream list and
    // slot limit when it is built. nullptr leaves the configuration as it is.
    std::function<void(HandlerConfig&)> tweak;
    std::vector<Step> steps;
};

void runAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Scenario for each case keeps cached answers, measured round trips and counters
        // from leaking into the next one.
        Scenario s(c.tweak);
        s.Run(c.steps);
    }
}

TEST(HandlerScenario, HedgingAndReplyChoice) {
    // With every upstream silent, the asks go out at 0, 250 and 500 ms; the last one times out at
    // 500 + 2000 = 2500 ms, and only then does SERVFAIL go out. In the round-trip case, a measured
    // 180 ms gives a hedge delay of 360 ms, so at 359 ms kUp2 is still not asked.
    runAll({
        {"first answers before the hedge delay: no second ask",
         threeUpstreams,
         {Script{kUp, {.delay = milliseconds(30)}}, Ask{"q", "x.example"}, Advance{milliseconds(29)},
          ExpectReply{"q", -1}, Advance{milliseconds(1)}, ExpectReply{"q", 0, 1}, Advance{seconds(5)},
          ExpectAsks{{kUp}}, ExpectVias{{"upstream 10.0.0.1:53"}},
          ExpectCounters{.allowed = 1, .forwarded = 1}}},
        {"first silent: the second is asked at the 250 ms hedge delay and wins",
         threeUpstreams,
         {Script{kUp, {.silent = true}}, Script{kUp2, {.delay = milliseconds(10)}}, Ask{"q", "x.example"},
          Advance{milliseconds(249)}, ExpectAsks{{kUp}}, Advance{milliseconds(1)}, ExpectAsks{{kUp, kUp2}},
          Advance{milliseconds(9)}, ExpectReply{"q", -1}, Advance{milliseconds(1)}, ExpectReply{"q", 0, 1},
          Advance{seconds(5)}, ExpectAsks{{kUp, kUp2}}, ExpectVias{{"upstream 10.0.0.2:53"}}}},
        {"SERVFAIL moves on at once, without waiting for the hedge delay",
         threeUpstreams,
         {Script{kUp, {.delay = milliseconds(20), .rcode = wire::rcode::ServFail}},
          Script{kUp2, {.delay = milliseconds(10)}}, Ask{"q", "x.example"}, Advance{milliseconds(20)},
          ExpectAsks{{kUp, kUp2}}, Advance{milliseconds(9)}, ExpectReply{"q", -1}, Advance{milliseconds(1)},
          ExpectReply{"q", 0, 1}, ExpectVias{{"upstream 10.0.0.2:53"}}}},
        {"NXDOMAIN is a reply",
         threeUpstreams,
         {Script{kUp, {.rcode = wire::rcode::NXDomain, .answers = 0}}, Ask{"q", "x.example"},
          ExpectReply{"q", wire::rcode::NXDomain, 0}, ExpectAsks{{kUp}}, ExpectVias{{"upstream 10.0.0.1:53"}}}},
        {"all fail at once: each failure asks the next, then SERVFAIL",
         threeUpstreams,
         {Script{kUp, {.fail = true}}, Script{kUp2, {.fail = true}}, Script{kUp3, {.fail = true}},
          Ask{"q", "x.example"}, ExpectReply{"q", wire::rcode::ServFail}, ExpectAsks{{kUp, kUp2, kUp3}},
          ExpectVias{{"upstream 10.0.0.3:53"}}, ExpectCounters{.servFail = 1}}},
        {"all silent: asks paced 250 ms apart, SERVFAIL when the last 2 s time-out ends",
         threeUpstreams,
         {Script{kUp, {.silent = true}}, Script{kUp2, {.silent = true}}, Script{kUp3, {.silent = true}},
          Ask{"q", "x.example"}, Advance{milliseconds(500)}, ExpectAsks{{kUp, kUp2, kUp3}},
          Advance{milliseconds(1999)}, ExpectReply{"q", -1}, Advance{milliseconds(1)},
          ExpectReply{"q", wire::rcode::ServFail}, ExpectVias{{"upstream 10.0.0.3:53"}},
          ExpectCounters{.servFail = 1}}},
        {"the hedge delay is twice the first upstream's round trip",
         threeUpstreams,
         {Script{kUp, {.delay = milliseconds(180)}}, Ask{"a", "a.example"}, Advance{milliseconds(180)},
          ExpectReply{"a", 0}, Script{kUp, {.silent = true}}, Script{kUp2, {}}, Ask{"b", "b.example"}, Advance{milliseconds(359)},
          ExpectAsks{{kUp, kUp}}, Advance{milliseconds(1)}, ExpectAsks{{kUp, kUp, kUp2}}, ExpectReply{"b", 0},
          ExpectVias{{"upstream 10.0.0.1:53", "upstream 10.0.0.2:53"}}}},
    });
}

TEST(HandlerScenario, IdenticalMissesShareOneLookup) {
    // The delay keeps the first lookup running while the other seven queries arrive; after it
    // ended they would be cache hits, not coalesced.
    std::vector<Step> steps{Script{kUp, {.delay = milliseconds(100)}}};
    for (int i = 0; i < 8; ++i) steps.push_back(Ask{std::to_string(i), i % 2 ? "same.EXAMPLE" : "Same.example"});
    steps.push_back(Advance{milliseconds(99)});
    steps.push_back(ExpectReply{"0", -1});
    steps.push_back(Advance{milliseconds(1)});
    // Every reply must carry its own client's spelling, although all eight come from one shared
    // answer: each query changes a private copy.
    for (int i = 0; i < 8; ++i)
        steps.push_back(ExpectReply{std::to_string(i), 0, 1, i % 2 ? "same.EXAMPLE." : "Same.example."});
    steps.push_back(ExpectAsks{{kUp}});
    // One leader counts as forwarded and its seven followers as coalesced; all eight count as
    // allowed.
    steps.push_back(ExpectCounters{.allowed = 8, .coalesced = 7, .forwarded = 1});
    Scenario().Run(steps);
}

TEST(HandlerScenario, SlotLimitRejectsAThirdLookupAfterItsWaitButNotACoalescedRepeat) {
    // a and b hold both slots from 0 to 600 ms. At 30 ms "again" joins a's lookup and needs no
    // slot, while c leads its own and waits 250 ms for one, so it is refused at 280 ms without
    // reaching an upstream. The remaining 319 + 1 ms lead to 600 ms, when a, b and "again" are
    // answered.
    Scenario([](HandlerConfig& c) { c.MaxUpstreamInflight = 2; })
        .Run({Script{kUp, {.delay = milliseconds(600)}}, Ask{"a", "a.example"}, Ask{"b", "b.example"},
              Advance{milliseconds(30)}, Ask{"again", "a.example"}, Ask{"c", "c.example"},
              Advance{milliseconds(249)}, ExpectReply{"c", -1}, Advance{milliseconds(1)},
              ExpectReply{"c", wire::rcode::ServFail}, ExpectCounters{.servFail = 1, .rejected = 1},
              Advance{milliseconds(319)}, ExpectReply{"a", -1}, Advance{milliseconds(1)}, ExpectReply{"a", 0},
              ExpectReply{"b", 0}, ExpectReply{"again", 0}, ExpectAsks{{kUp, kUp}},
              ExpectCounters{.allowed = 3, .coalesced = 1, .servFail = 1, .forwarded = 2, .rejected = 1}});
}

TEST(HandlerScenario, RefreshRunsOncePerKeyAndOnlyWithAFreeSlot) {
    // The key must equal the one the handler builds for this query, or the asks would miss. After
    // 95 of its 100 seconds the entry is still served but starts a refresh.
    auto nearExpiry = Do{[](Handler&, dns::Cache& cache) { cache.Put("r.example|1|1", cachedA("r.example", 100)); }};
    // The refreshes counter is the number running now, so it falls back to zero once the 200 ms
    // lookup ends. In the second case the busy lookup holds the only slot for 300 ms, and the hit
    // at 30 ms finds none free.
    runAll({
        {"three stale hits start one refresh",
         nullptr,
         {nearExpiry, Advance{seconds(95)}, Script{kUp, {.delay = milliseconds(200)}}, Ask{"1", "r.example"},
          Ask{"2", "r.example"}, Ask{"3", "r.example"}, ExpectReply{"1", 0}, ExpectReply{"2", 0},
          ExpectReply{"3", 0}, ExpectCounters{.allowed = 3, .cached = 3, .refreshes = 1}, Advance{milliseconds(199)},
          ExpectCounters{.allowed = 3, .cached = 3, .refreshes = 1}, Advance{milliseconds(1)},
          ExpectCounters{.allowed = 3, .cached = 3}, ExpectAsks{{kUp}},
          ExpectVias{{"cache (refreshing)", "cache (refreshing)", "cache (refreshing)"}}}},
        {"no free slot: the refresh is skipped, the stale answer still served",
         [](HandlerConfig& c) { c.MaxUpstreamInflight = 1; },
         {nearExpiry, Advance{seconds(95)}, Script{kUp, {.delay = milliseconds(300)}}, Ask{"busy", "other.example"},
          Advance{milliseconds(30)}, Ask{"r", "r.example"}, ExpectReply{"r", 0},
          ExpectCounters{.allowed = 1, .cached = 1}, Advance{milliseconds(270)}, ExpectReply{"busy", 0},
          ExpectAsks{{kUp}}}},
    });
}

TEST(HandlerScenario, RemoteResolverIsAskedFirstAndSkippedForTenSecondsAfterAFailure) {
    constexpr const char* kRemote = "10.0.0.7:53";
    // The target is captured by value because the step runs after this lambda has returned.
    auto remote = [](std::string target) {
        return Do{[target](Handler& h, dns::Cache&) { h.Resolvers().SetRemoteDNS(target); }};
    };
    // One Scenario runs throughout, as the ten-second pause after b's failure must carry over to
    // c. The padded address is asked without its spaces. Only f, sent after the remote is cleared,
    // takes the ordinary path, hence the single via label and the counts of one.
    Scenario().Run({
        remote(" 10.0.0.7:53 "), Script{kRemote, {.delay = milliseconds(10)}}, Ask{"a", "a.example"},
        Advance{milliseconds(10)}, ExpectReply{"a", 0, 1}, ExpectAsks{{kRemote}},
        // silent: its 1.5 s time-out, then the upstreams answer
        Script{kRemote, {.silent = true}}, Ask{"b", "b.example"}, Advance{milliseconds(1499)}, ExpectReply{"b", -1},
        Advance{milliseconds(1)}, ExpectReply{"b", 0, 1}, ExpectAsks{{kRemote, kRemote, kUp}},
        // down for 10 s: the upstreams at once
        Ask{"c", "c.example"}, ExpectReply{"c", 0, 1}, ExpectAsks{{kRemote, kRemote, kUp, kUp}},
        Advance{seconds(10)}, Script{kRemote, {}}, Ask{"d", "d.example"}, ExpectReply{"d", 0, 1},
        ExpectAsks{{kRemote, kRemote, kUp, kUp, kRemote}},
        // not a resolver address: every ask of it fails, the upstreams answer
        remote("not-an-address"), Ask{"e", "e.example"}, ExpectReply{"e", 0, 1},
        ExpectAsks{{kRemote, kRemote, kUp, kUp, kRemote, kUp}},
        Do{[](Handler& h, dns::Cache&) { EXPECT_EQ(h.Resolvers().GetRemoteDNS(), "not-an-address"); }},
        remote(""), Advance{seconds(10)}, Ask{"f", "f.example"}, ExpectReply{"f", 0, 1},
        ExpectAsks{{kRemote, kRemote, kUp, kUp, kRemote, kUp, kUp}},
        // forwarded queries leave no record of their own
        ExpectVias{{"upstream 10.0.0.1:53"}}, ExpectCounters{.allowed = 1, .forwarded = 1},
    });
}

}  // namespace
}  // namespace wardlet::dns
