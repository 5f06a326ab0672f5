/*
 * Exercises the blocking decision through the Matcher's public calls, and the DecisionCache on its
 * own. The Matcher tests install Rules with Swap or use the defaults, ask for decisions, then look
 * at cached entries, held blocks or the list lookup count to see how an answer came about. Pauses
 * and timed disables run on a fake clock, so their ends are reached by Advance, not by waiting.
 * Small limits passed to the constructors let a few names or keys reach eviction. The threaded
 * tests check only what must hold under any interleaving, such as one hook call for each new name.
 */
#include "blocklist/matcher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "blocklist/rule.hpp"
#include "blocklist/testing/fake_gravity.hpp"

namespace wardlet::blocklist {
namespace {

using namespace std::chrono_literals;

// The rule text must parse: the result is dereferenced right after the check, and EXPECT_TRUE
// records a failure without stopping.
Pattern pattern(std::string_view rule) {
    auto r = ParseRule(rule);
    EXPECT_TRUE(r) << rule;
    return r->expression;
}

// The global exact deny names: rules and automatic blocks.
std::vector<std::string> blockOf(const Matcher& m) {
    auto rules = m.CurrentRules();
    std::vector<std::string> out(rules->Block.begin(), rules->Block.end());
    for (auto& n : m.AutomaticBlocks()) out.push_back(std::move(n));
    // The automatic names come oldest first and are appended after the rules; sorting lets callers
    // compare with a plain literal whatever the order of arrival.
    std::sort(out.begin(), out.end());
    return out;
}

class MatcherTest : public ::testing::Test {
protected:
    MatcherTest() : m(&gravity, clock) {
        // ads.example.net is listed here and also lies under the allowed example.net, so the allow
        // rule has a list entry to beat.
        gravity.list(1, {"tracker.example.com", "ads.example.net"});
        gravity.list(2, {"cat.example"});

        Rules r;
        // Allow and Block entries cover the name itself and the names below it, so this one also
        // lets x.ads.example.net through.
        r.Allow = {"example.net"};
        r.Block = {"ads.example.org"};
        r.BlockRe = {pattern("*.pattern.example")};
        r.GlobalListIDs = {1};
        r.HasScopedLists = true;
        r.GravitySize = 3;
        auto a = std::make_shared<Rules>();
        // The same name as the global deny, so that for A the two rules meet and the client's
        // allow has to win.
        a->Allow = {"ads.example.org"};
        a->Block = {"mine.example"};
        a->BlockRe = {pattern("/^client-re/")};
        a->ExtraListIDs = {2};
        r.Clients["A"] = a;
        m.Swap(std::move(r));
        m.SetClientIPs({{"10.0.0.1", "A"}, {"10.0.0.2", "B"}});
    }

    // The clock and the lists are declared before the Matcher, which keeps a reference to one and
    // a pointer to the other. Members are destroyed in reverse order, so both outlive it.
    base::FakeClock clock;
    FakeGravity gravity;
    Matcher m;
};

TEST_F(MatcherTest, ExemptWhenAnAllowRuleThePauseOrTheSwitchSaysSo) {
    struct Row {
        const char* name;
        const char* query;
        const char* client;
        bool exempt;
    };
    // These rows run before any pause or switch change, since either would make names exempt that
    // the rules leave alone.
    const Row rows[] = {
        {"global allow rule", "example.net", "10.0.0.9", true},
        {"global allow in any case, trailing dot", "Example.NET.", "10.0.0.9", true},
        {"a listed name is not exempt", "tracker.example.com", "10.0.0.9", false},
        {"an unlisted name is not exempt either", "plain.example", "10.0.0.9", false},
        {"the client's own allow rule", "ads.example.org", "10.0.0.1", true},
        {"not for another client", "ads.example.org", "10.0.0.2", false},
    };
    for (const auto& r : rows) EXPECT_EQ(m.Exempt(r.query, r.client), r.exempt) << r.name;

    m.PauseClient("B", 10s);
    EXPECT_TRUE(m.Exempt("tracker.example.com", "10.0.0.2")) << "a paused client";
    EXPECT_FALSE(m.Exempt("tracker.example.com", "10.0.0.9"));
    m.SetEnabled(false);
    EXPECT_TRUE(m.Exempt("tracker.example.com", "10.0.0.9")) << "blocking off";
}

struct DecideCase {
    const char* name;
    const char* query;
    const char* client;
    bool want;
};

// All rows share one Matcher and so one decision cache. mine.example is first answered true for A
// and then false for B, which holds only if A's cached answer is kept apart from the shared ones.
TEST_F(MatcherTest, DecideOrder) {
    const std::vector<DecideCase> cases = {
        {"global allow beats list", "ads.example.net", "", false},
        {"global allow covers subdomain", "x.ads.example.net", "10.0.0.2", false},
        {"global deny of a parent", "x.ads.example.org", "", true},
        {"client allow beats global deny", "x.ads.example.org", "10.0.0.1", false},
        {"global list", "tracker.example.com", "", true},
        {"global list for a client", "a.tracker.example.com", "10.0.0.1", true},
        {"scoped list, no client", "cat.example", "", false},
        {"scoped list, its client", "cat.example", "10.0.0.1", true},
        {"scoped list, other client", "cat.example", "10.0.0.2", false},
        {"client deny", "mine.example", "10.0.0.1", true},
        {"client deny not for others", "mine.example", "10.0.0.2", false},
        {"global wildcard", "a.pattern.example", "", true},
        {"wildcard base not matched", "pattern.example", "", false},
        {"client pattern", "client-re.example", "10.0.0.1", true},
        {"client pattern not for others", "client-re.example", "", false},
        {"unknown address has no own rules", "mine.example", "10.9.9.9", false},
        {"nothing", "nothing.example", "", false},
        {"case and trailing dot", "TRACKER.Example.COM.", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m.Check(c.query, c.client), c.want) << c.name;
        // The second answer comes from the cache and must agree.
        EXPECT_EQ(m.Check(c.query, c.client), c.want) << c.name << " (cached)";
    }
}

// A client with own rules gets its id and a bar in front of the name as the key. Without the
// prefix, A's answer for mine.example would be served to clients that do not have the rule.
TEST_F(MatcherTest, CacheKeys) {
    EXPECT_TRUE(m.Check("mine.example", "10.0.0.1"));
    EXPECT_EQ(m.CachedDecision("A|mine.example"), true);
    EXPECT_EQ(m.CachedDecision("mine.example"), std::nullopt);
    // B has no own rules and shares the global keys.
    EXPECT_FALSE(m.Check("other.example", "10.0.0.2"));
    // A negative answer is cached too: the entry is present and false, which differs from nullopt
    // for a name not yet decided.
    EXPECT_EQ(m.CachedDecision("other.example"), false);
}

// When a parent is what blocked the name, the parent is cached along with it. Asking
// x.ads.example.org stores both that name and ads.example.org, and y.ads.example.org then finds
// the second.
TEST_F(MatcherTest, ParentCaching) {
    EXPECT_TRUE(m.Check("x.ads.example.org", ""));
    EXPECT_EQ(m.CachedDecision("x.ads.example.org"), true);
    EXPECT_EQ(m.CachedDecision("ads.example.org"), true);
    // A sibling is answered from the cached parent without asking the lists.
    int calls = gravity.calls();
    EXPECT_TRUE(m.Check("y.ads.example.org", ""));
    EXPECT_EQ(gravity.calls(), calls);

    EXPECT_TRUE(m.Check("deep.a.pattern.example", ""));
    // The wildcard matched the full name deep.a.pattern.example, so nothing was decided about its
    // parent and no entry may claim so.
    EXPECT_EQ(m.CachedDecision("a.pattern.example"), std::nullopt);  // the name itself matched

    EXPECT_TRUE(m.Check("x.mine.example", "10.0.0.1"));
    // The parent entry carries the client prefix as well, because the deny that matched is A's
    // own.
    EXPECT_EQ(m.CachedDecision("A|mine.example"), true);
}

TEST_F(MatcherTest, ListLookupArguments) {
    EXPECT_TRUE(m.Check("x.cat.example", "10.0.0.1"));
    // The name goes first and then its parents, longest first. The walk ends before the bare label
    // "example", which is not asked for.
    EXPECT_EQ(gravity.lastNames(), (std::vector<std::string>{"x.cat.example", "cat.example"}));
    EXPECT_EQ(gravity.lastIDs(), (std::vector<std::int64_t>{1, 2}));
    // The snapshot's id list is left as it was.
    EXPECT_EQ(m.CurrentRules()->GlobalListIDs, std::vector<std::int64_t>{1});
}

// The cap drops names from the long end. The sixteen kept run from 17 labels (l5 to example) down
// to 2 (l20.example), so the full name and its longest parents are not looked up, while the short
// parents are.
TEST(Matcher, SuffixCap) {
    FakeGravity g;
    Matcher m(&g);
    std::string name;
    for (int i = 1; i <= 20; ++i) name += "l" + std::to_string(i) + ".";
    name += "example";  // 21 labels, 20 parents with a dot
    EXPECT_FALSE(m.Check(name, ""));
    auto got = g.lastNames();
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got.back(), "l20.example");
    EXPECT_EQ(got.front(), "l5.l6.l7.l8.l9.l10.l11.l12.l13.l14.l15.l16.l17.l18.l19.l20.example");
}

TEST(Matcher, WithoutGravity) {
    // With no lists to ask, rules alone decide, and a name that no rule matches is allowed.
    Matcher m(nullptr);
    Rules r;
    r.BlockRe = {pattern("/^ads/")};
    r.Block = {"test"};
    m.Swap(std::move(r));
    EXPECT_TRUE(m.Check("ads.example", ""));
    // A bare top-level label in the deny set covers everything under it.
    EXPECT_TRUE(m.Check("any.thing.test", ""));
    EXPECT_FALSE(m.Check("example.org", ""));
}

TEST_F(MatcherTest, SwitchOffCachesNothing) {
    m.SetEnabled(false);
    EXPECT_FALSE(m.Check("tracker.example.com", ""));
    EXPECT_EQ(m.CachedDecision("tracker.example.com"), std::nullopt);
    m.SetEnabled(true);
    EXPECT_TRUE(m.Check("tracker.example.com", ""));
    EXPECT_EQ(m.CachedDecision("tracker.example.com"), true);
}

TEST_F(MatcherTest, FlushAndSwapEmptyTheCache) {
    EXPECT_TRUE(m.Check("tracker.example.com", ""));
    m.FlushDecisions();
    EXPECT_EQ(m.CachedDecision("tracker.example.com"), std::nullopt);
    // The flush empties the cache but keeps the rules, here the single deny of the fixture.
    EXPECT_EQ(m.CurrentRules()->Block.size(), 1u);
    // Fills the cache again, so that the Swap below has an entry to drop.
    EXPECT_TRUE(m.Check("tracker.example.com", ""));
    m.Swap(Rules{});
    EXPECT_EQ(m.CachedDecision("tracker.example.com"), std::nullopt);
}

// Releasing must change only memory, not answers. The test fills the cache, releases it, and
// expects the same decisions to be worked out and stored again.
TEST_F(MatcherTest, ReleasedDecisionsAreDecidedAgainTheSame) {
    EXPECT_TRUE(m.Check("x.ads.example.org", ""));
    EXPECT_FALSE(m.Check("other.example", ""));
    auto rules = m.CurrentRules();
    m.ReleaseDecisions();
    for (const char* key : {"x.ads.example.org", "ads.example.org", "other.example"}) {
        EXPECT_EQ(m.CachedDecision(key), std::nullopt) << key;
    }
    // Compares the pointers, not the contents: the very same Rules object must still be in place,
    // which a new Swap would not give.
    EXPECT_EQ(m.CurrentRules(), rules) << "the snapshot stays";
    int calls = gravity.calls();
    EXPECT_TRUE(m.Check("y.ads.example.org", ""));
    EXPECT_FALSE(m.Check("other.example", ""));
    // No rule matches other.example, so deciding it afresh has to reach the lists. A leftover
    // cache entry would leave the count as it was.
    EXPECT_GT(gravity.calls(), calls) << "decided again, not answered from the cache";
    EXPECT_EQ(m.CachedDecision("ads.example.org"), true);
    EXPECT_EQ(m.CachedDecision("other.example"), false);
}

TEST_F(MatcherTest, TimedDisableGenerations) {
    // A later SetEnabled voids the earlier timed disable.
    m.DisableFor(5min);
    EXPECT_FALSE(m.Enabled());
    EXPECT_EQ(m.Until(), clock.Now() + 5min);
    clock.Advance(1min);
    m.SetEnabled(true);
    EXPECT_EQ(m.Until(), TimePoint{});
    m.SetEnabled(false);
    // Now six minutes after the first DisableFor, so its five minutes have run out. Blocking must
    // stay off, because the later SetEnabled(false) has no end.
    clock.Advance(5min);
    EXPECT_FALSE(m.Enabled());
    EXPECT_FALSE(m.Check("tracker.example.com", ""));

    // A second DisableFor replaces the first one's end.
    m.DisableFor(5min);
    m.DisableFor(1min);
    clock.Advance(59s);
    EXPECT_FALSE(m.Check("tracker.example.com", ""));
    // The end itself already counts as over: off at 59 s, on at 60 s. Check is asked before
    // Enabled, so Check has to notice the end by itself.
    clock.Advance(1s);
    EXPECT_TRUE(m.Check("tracker.example.com", ""));
    EXPECT_TRUE(m.Enabled());
    // Noticing the end also clears it, so the caller sees no timed disable rather than one in the
    // past.
    EXPECT_EQ(m.Until(), TimePoint{});
}

TEST_F(MatcherTest, ClientPauses) {
    // A zero duration means a pause without end. It reads as paused with a zero until, so callers
    // must look at paused and not at until alone.
    m.PauseClient("A", 0s);
    EXPECT_EQ(m.ClientPause("A").paused, true);
    EXPECT_EQ(m.ClientPause("A").until, TimePoint{});
    EXPECT_FALSE(m.Check("mine.example", "10.0.0.1"));
    EXPECT_TRUE(m.Check("tracker.example.com", "10.0.0.2"));
    m.ResumeClient("A");
    EXPECT_TRUE(m.Check("mine.example", "10.0.0.1"));

    m.PauseClient("A", 10s);
    EXPECT_EQ(m.ClientPause("A").until, clock.Now() + 10s);
    EXPECT_FALSE(m.Check("mine.example", "10.0.0.1"));
    // As with the timed disable, the pause is over at its end time exactly, not one tick later.
    clock.Advance(10s);
    // The expired pause is removed by the next Check of that client.
    EXPECT_TRUE(m.Check("mine.example", "10.0.0.1"));
    EXPECT_EQ(m.ClientPause("A").paused, false);
}

TEST_F(MatcherTest, ExpiredPauseRacesNewPause) {
    // Readers noticing an expired pause while writers pause again: the removal
    // must never take the new pause with it, and nothing may deadlock.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) m.ClientPause("A");
    });
    // Each round leaves a pause that has already expired (1 s long, clock moved by 2 s) for the
    // reader to find, then replaces it with an endless one. A removal that did not look again
    // before erasing could drop the endless pause, and the check below would fail.
    for (int i = 0; i < 2000; ++i) {
        m.PauseClient("A", 1s);
        clock.Advance(2s);
        m.PauseClient("A", 0s);
        EXPECT_TRUE(m.ClientPause("A").paused);
    }
    stop = true;
    reader.join();
}

struct DynamicCase {
    const char* name;
    const char* query;
    bool blocked;
    std::vector<std::string> held;  // blocked for the run, sorted
    std::vector<const char*> after;     // blocked once the query was answered
    std::vector<const char*> resolves;  // still allowed then
};

TEST(Matcher, DynamicAdRuleBlocksTheHostsNotTheSite) {
    const std::vector<DynamicCase> cases = {
        {"four labels", "7.stg.github.com", true, {"7.stg.github.com", "stg.github.com"},
         {"7.stg.github.com", "stg.github.com", "api.stg.github.com"},
         {"github.com", "www.github.com", "gist.github.com"}},
        {"five labels", "3.stg.cdn.ads.example", true, {"3.stg.cdn.ads.example", "stg.cdn.ads.example"},
         {"x.stg.cdn.ads.example"},
         {"cdn.ads.example", "ads.example", "www.ads.example"}},
        {"case and trailing dot", "7.STG.Ads.Example.", true, {"7.stg.ads.example", "stg.ads.example"},
         {"stg.ads.example"}, {"ads.example"}},
        {"rest is a registry suffix", "7.stg.co.uk", true, {"7.stg.co.uk", "stg.co.uk"}, {}, {"co.uk", "bbc.co.uk"}},
        {"wildcard characters stay out", "7.stg.a*b.example", true, {}, {}, {"a*b.example"}},
        {"protected domain stays out", "2.stg.dl.wardlet.dev", true, {}, {}, {"dl.wardlet.dev"}},
        {"two digits", "55.stg.ads.example", false, {}, {}, {"stg.ads.example"}},
        {"letter", "a.stg.ads.example", false, {}, {}, {"stg.ads.example"}},
        {"stg third", "7.cdn.stg.example", false, {}, {}, {"stg.example"}},
        {"stg first", "stg.7.ads.example", false, {}, {}, {"7.ads.example"}},
        {"three labels", "5.stg.example", false, {}, {}, {"stg.example"}},
        {"six labels", "5.stg.a.b.c.example", false, {}, {}, {"stg.a.b.c.example"}},
    };
    for (const auto& c : cases) {
        // A Matcher for each case, since blocks held from one row would change the answers of the
        // next.
        Matcher m(nullptr);
        int hooked = 0;
        m.SetOnBlock([&](std::string_view) { ++hooked; });
        EXPECT_EQ(m.Check(c.query, ""), c.blocked) << c.name;
        auto held = m.DynamicBlocks();
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held, c.held) << c.name;
        // Covers names that do not match the pattern themselves. stg.ads.example has no leading
        // digit, so only the parent held from the first query can block it.
        for (const char* n : c.after) EXPECT_TRUE(m.Check(n, "")) << c.name << ": " << n;
        for (const char* n : c.resolves) EXPECT_FALSE(m.Check(n, "")) << c.name << ": " << n;
        // Nothing becomes a rule: no stored or synced deny, no hook.
        EXPECT_EQ(hooked, 0) << c.name;
        EXPECT_TRUE(blockOf(m).empty()) << c.name;
        // A rebuild keeps the run's blocks.
        m.Swap(Rules{});
        // The Swap brought an empty cache and empty rules, so stg.ads.example can be blocked now
        // only by the names held for the run. Automatic blocks, by contrast, end with a Swap.
        for (const char* n : c.after) EXPECT_TRUE(m.Check(n, "")) << c.name << ": " << n;
    }
    // The function normalises by itself, so it can be given a raw query name with capitals and a
    // trailing dot.
    auto names = DynamicAdMatchedSubdomains("7.STG.ads.example.");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"7.stg.ads.example", "stg.ads.example"}));
}

TEST(Matcher, DynamicAdHostsAreBounded) {
    // The limit counts names, not queries. Each query adds two, so ten queries bring 20 names and
    // a limit of 4 keeps the pairs of s8 and s9.
    Matcher m(nullptr, base::systemClock(), 4);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(m.Check(fmt::format("1.stg.s{}.example", i), ""));
    EXPECT_EQ(m.DynamicBlocks(), (std::vector<std::string>{"1.stg.s8.example", "stg.s8.example",
                                                            "1.stg.s9.example", "stg.s9.example"}));
    // Asked with www and not with a digit: a digit would match the pattern again and be blocked
    // whether or not the parent was still held.
    EXPECT_FALSE(m.Check("www.stg.s0.example", ""));
    EXPECT_TRUE(m.Check("www.stg.s9.example", ""));
}

TEST(Matcher, AddBlock) {
    Matcher m(nullptr);
    int hooks = 0;
    m.SetOnBlock([&](std::string_view) { ++hooks; });
    // Once normalised, the first and last entries are the same name and the empty one is dropped,
    // so one call gives one block and one hook call.
    std::vector<std::string> first{"Ads.Example.", "", "ads.example"};
    m.AddBlock(first);
    EXPECT_EQ(blockOf(m), std::vector<std::string>{"ads.example"});
    EXPECT_EQ(hooks, 1);
    m.AddBlock(first);
    EXPECT_EQ(hooks, 1);
    // Each entry must be refused, for example co.uk as a registry suffix, com as a bare top-level
    // label and wardlet.dev as protected. The pattern forms are not read as rules here, because a
    // run-time block is always an exact name.
    std::vector<std::string> unsafe{"co.uk", "com", "*.x.example", "/ads/", "localhost",
                                    "wardlet.dev", "a b.example"};
    m.AddBlock(unsafe);
    EXPECT_EQ(blockOf(m), std::vector<std::string>{"ads.example"});
    EXPECT_EQ(hooks, 1);
    EXPECT_TRUE(m.Check("x.ads.example", ""));
    EXPECT_EQ(m.Size(), 1);
}

// An allowed answer already in the cache must not outlive a block added above it. Each row caches
// false for two names, adds the block in its own way and asks again straight away.
TEST(Matcher, NewBlockReachesNamesBelowItAtOnce) {
    struct Row {
        const char* name;
        std::function<void(Matcher&)> block;
        bool site = true;  // example.com itself is blocked, not only stg.example.com
    };
    const std::vector<Row> rows = {
        {"automatic rule", [](Matcher& m) {
             std::vector<std::string> add{"example.com"};
             m.AddBlock(add);
         }},
        {"rule rebuild (an API deny rule)", [](Matcher& m) {
             Rules r;
             r.Block = {"example.com"};
             m.Swap(std::move(r));
         }},
        {"dynamic advertising host", [](Matcher& m) { EXPECT_TRUE(m.Check("4.stg.example.com", "")); }, false},
    };
    for (const auto& row : rows) {
        // Both key forms are tried. With no client the cached false lies under the plain name,
        // while A has own rules and so its entry carries the "A|" prefix; a new block has to get
        // past either.
        for (const char* client : {"", "10.0.0.1"}) {
            Matcher m(nullptr);
            Rules own;
            own.Block = {"mine.example"};
            Rules r;
            r.Clients["A"] = std::make_shared<Rules>(std::move(own));
            m.Swap(std::move(r));
            m.SetClientIPs({{"10.0.0.1", "A"}});
            // These two answers put the false entries in the cache; without them the later checks
            // would pass even if old entries were kept.
            EXPECT_FALSE(m.Check("a.stg.example.com", client)) << row.name;
            EXPECT_FALSE(m.Check("b.example.com", client)) << row.name;
            row.block(m);
            EXPECT_TRUE(m.Check("a.stg.example.com", client)) << row.name << " " << client;
            EXPECT_EQ(m.Check("b.example.com", client), row.site) << row.name << " " << client;
        }
    }
}

TEST(Matcher, AutomaticBlocksStopAtTheLimitOldestFirst) {
    Matcher m(nullptr, base::systemClock(), 3);
    Rules r;
    r.Block = {"user.example"};
    m.Swap(std::move(r));
    int hooks = 0;
    m.SetOnBlock([&](std::string_view) { ++hooks; });
    for (int i = 0; i < 6; ++i) {
        std::vector<std::string> one{fmt::format("t{}.flood.example", i)};
        m.AddBlock(one);
    }
    // Already denied by a rule, so it is not new: the hook count stays at 6, and no slot is used
    // that would push out t3.
    std::vector<std::string> user{"user.example"};
    m.AddBlock(user);
    EXPECT_EQ(hooks, 6);
    EXPECT_EQ(m.AutomaticBlocks(),
              (std::vector<std::string>{"t3.flood.example", "t4.flood.example", "t5.flood.example"}));
    EXPECT_FALSE(m.Check("t0.flood.example", ""));
    EXPECT_TRUE(m.Check("t5.flood.example", ""));
    EXPECT_TRUE(m.Check("www.user.example", ""));
    EXPECT_TRUE(m.Denies("x.t4.flood.example"));
    EXPECT_FALSE(m.Denies("t0.flood.example"));
    // One rule plus the three automatic names still held; those pushed out no longer count.
    EXPECT_EQ(m.Size(), 4);
    // A rebuild holds what was stored; the run-time ones end with it.
    m.Swap(Rules{});
    EXPECT_TRUE(m.AutomaticBlocks().empty());
    EXPECT_FALSE(m.Check("t5.flood.example", ""));
}

// Names are added while another thread keeps replacing the rules. Each name is unique to its
// thread and index, so the expected hook count is 4 * 300 = 1200 however the threads interleave.
TEST(Matcher, AddBlockRacesSwap) {
    Matcher m(nullptr);
    // Atomic because the hook runs on the thread that called AddBlock, here four of them at once.
    std::atomic<int> hooks{0};
    m.SetOnBlock([&](std::string_view) { hooks.fetch_add(1); });
    constexpr int kThreads = 4, kNames = 300;
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            Rules r;
            r.Block = {"base.example"};
            m.Swap(std::move(r));
        }
    });
    std::thread reader([&] {
        while (!stop) m.Check("base.example", "");
    });
    std::vector<std::thread> adders;
    for (int t = 0; t < kThreads; ++t) {
        adders.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i) {
                std::vector<std::string> one{"n" + std::to_string(i) + ".t" + std::to_string(t) +
                                             ".example"};
                m.AddBlock(one);
                // The answer is not checked: a Swap between the two calls may already have ended
                // the block.
                m.Check(one[0], "");
            }
        });
    }
    // The adders are joined first, so the swapper and the reader keep running for as long as names
    // are being added.
    for (auto& a : adders) a.join();
    stop = true;
    swapper.join();
    reader.join();
    // Every name was new to the snapshot it landed in, so each reached the
    // hook exactly once.
    EXPECT_EQ(hooks.load(), kThreads * kNames);
    // With the swapper gone nothing can end this block any more, so now the answer is certain and
    // can be checked.
    std::vector<std::string> last{"last.example"};
    m.AddBlock(last);
    EXPECT_TRUE(m.Check("last.example", ""));
}

TEST(Matcher, SizeAndClientOf) {
    Matcher m(nullptr);
    Rules r;
    r.Block = {"a.example", "b.example"};
    // The list count comes from the rules and not from the lists themselves: this Matcher has
    // none, and Size still gives 2 + 40.
    r.GravitySize = 40;
    m.Swap(std::move(r));
    EXPECT_EQ(m.Size(), 42);
    EXPECT_EQ(m.ClientOf("10.0.0.1"), "");
    m.SetClientIPs({{"10.0.0.1", "c1"}});
    EXPECT_EQ(m.ClientOf("10.0.0.1"), "c1");
    EXPECT_EQ(m.ClientOf("10.0.0.2"), "");
}

// The limit holds for each shard on its own. One shard is sent 120 keys against a limit of 40 and
// must evict, while a neighbour given 20 must keep them all.
TEST(DecisionCache, ShardLimit) {
    EXPECT_EQ(DecisionCache().shardLimit(), 3125u);
    // A small limit keeps the walk short under sanitizers; the eviction path
    // is the same.
    constexpr std::size_t kLimit = 40;
    DecisionCache cache(kLimit);
    std::size_t shard = DecisionCache::shardOf("k0");
    std::size_t other = (shard + 1) % DecisionCache::kShards;
    std::size_t added = 0, addedOther = 0;
    for (int i = 0; added < 3 * kLimit; ++i) {
        std::string key = "k" + std::to_string(i);
        std::size_t s = DecisionCache::shardOf(key);
        // Stops at half the limit, so the neighbour has no cause of its own to evict and a missing
        // key there would come from the crowded shard.
        if (s == other && addedOther < kLimit / 2) {
            cache.put(key, false);
            ++addedOther;
        }
        if (s != shard) continue;
        cache.put(key, true);
        ++added;
        EXPECT_LE(cache.shardSize(shard), kLimit);
        // The newest key always stays.
        EXPECT_EQ(cache.get(key), true);
    }
    EXPECT_EQ(cache.shardSize(shard), kLimit);
    EXPECT_EQ(cache.shardSize(other), addedOther);
}

// Keys of one shard, in a fixed order.
std::vector<std::string> keysOfShard(std::size_t shard, std::size_t n, std::string_view prefix) {
    std::vector<std::string> out;
    // Tries prefix0.example, prefix1.example and so on, dropping names that fall in other shards.
    // Different prefixes keep the key sets of one test from overlapping.
    for (int i = 0; out.size() < n; ++i) {
        std::string key = fmt::format("{}{}.example", prefix, i);
        if (DecisionCache::shardOf(key) == shard) out.push_back(std::move(key));
    }
    return out;
}

// put stores a key even in a full shard by evicting another; admit may turn it away. A new key
// gets into a full shard only if the shard still remembers turning it away, and that memory lasts
// for kSeenWindow refusals.
TEST(DecisionCache, AdmitTakesANewKeyIntoAFullShardOnlyWhenAskedAgain) {
    constexpr std::size_t kLimit = 8;
    constexpr std::size_t kShard = 5;
    struct Row {
        const char* name;
        std::size_t held;        // keys put into the shard first
        int asks;                // admits of the new key, each with blocked true
        std::size_t othersAfter;  // other new keys turned away before the last ask
        std::optional<bool> want;
    };
    const Row rows[] = {
        {"a shard with room stores at once", kLimit - 1, 1, 0, true},
        {"a full shard turns a first sighting away", kLimit, 1, 0, std::nullopt},
        {"a full shard takes it when asked again", kLimit, 2, 0, true},
        {"still asked again after others within the window", kLimit, 2, DecisionCache::kSeenWindow - 1, true},
        {"forgotten once the window has passed", kLimit, 2, DecisionCache::kSeenWindow, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DecisionCache cache(kLimit);
        auto held = keysOfShard(kShard, r.held, "held");
        for (const auto& k : held) cache.put(k, false);
        const std::string key = keysOfShard(kShard, 1, "new").front();
        for (int i = 0; i < r.asks; ++i) {
            // The other keys go in just before the last ask. With two asks they fall between the
            // first sighting and the second, which is the gap the window measures.
            if (i + 1 == r.asks) {
                // Only keys turned away count; one sharing an earlier key's
                // bit goes in instead.
                std::size_t turnedAway = 0;
                for (int k = 0; turnedAway < r.othersAfter; ++k) {
                    std::string other = fmt::format("other{}.example", k);
                    if (DecisionCache::shardOf(other) != kShard) continue;
                    cache.admit(other, false);
                    if (!cache.get(other)) ++turnedAway;
                }
            }
            cache.admit(key, true);
        }
        EXPECT_EQ(cache.get(key), r.want);
        EXPECT_EQ(cache.heldBlocked(key), r.want == true);
        // The size never passes the limit: 7 held plus the new key gives 8, and 8 held plus the
        // new key stays 8 because one is evicted.
        EXPECT_EQ(cache.shardSize(kShard), std::min(kLimit, r.held + (r.want ? 1 : 0)));
        // Limited to the row where no key got in, because a key admitted to a full shard takes the
        // place of a held one.
        if (r.othersAfter == 0 && !r.want) {
            // Turning a key away evicts nothing.
            for (const auto& k : held) EXPECT_EQ(cache.get(k), false) << k;
        }
    }
}

// A key already held is updated in place even when the shard is full. It needs no second ask, and
// all eight keys are still there afterwards.
TEST(DecisionCache, AdmitUpdatesAKeyHeldInAFullShard) {
    constexpr std::size_t kLimit = 8;
    DecisionCache cache(kLimit);
    auto held = keysOfShard(3, kLimit, "held");
    for (const auto& k : held) cache.put(k, false);
    cache.admit(held[2], true);
    EXPECT_EQ(cache.get(held[2]), true);
    EXPECT_TRUE(cache.heldBlocked(held[2]));
    EXPECT_EQ(cache.shardSize(3), kLimit);
    for (const auto& k : held) EXPECT_TRUE(cache.get(k).has_value()) << k;
}

// False covers two cases, a key held as allowed and a key not held at all; a caller who must tell
// them apart needs get.
TEST(DecisionCache, HeldBlockedOnlyForKeysHeldTrue) {
    DecisionCache cache;
    cache.put("allowed.example", false);
    cache.put("blocked.example", true);
    EXPECT_FALSE(cache.heldBlocked("allowed.example"));
    EXPECT_FALSE(cache.heldBlocked("never.example"));
    EXPECT_TRUE(cache.heldBlocked("blocked.example"));
    cache.put("blocked.example", false);
    EXPECT_FALSE(cache.heldBlocked("blocked.example")) << "the value now held counts, not the past one";
    cache.put("blocked.example", true);
    cache.erase("blocked.example");
    EXPECT_FALSE(cache.heldBlocked("blocked.example"));
}

TEST(DecisionCache, ConcurrentReadersAndWriters) {
    DecisionCache cache;
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0};
    std::vector<std::thread> threads;
    // Writers keep every key's value equal to its parity; readers must never
    // see anything else.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                // The three writers walk the same 5000 keys from different offsets, so they also
                // write the same keys. Any of them stores the same value for a key, which is what
                // lets a reader judge it without knowing who wrote last.
                int k = (i * 7 + t) % 5000;
                cache.put("k" + std::to_string(k), k % 2 == 0);
                if (i % 100 == 0) cache.erase("k" + std::to_string(k));
            }
        });
    }
    for (int t = 0; t < 5; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                int k = (i + t * 31) % 5000;
                auto v = cache.get("k" + std::to_string(k));
                // A missing key is fine, since it may be erased or not yet written; only a value
                // that is present and does not fit the parity counts as wrong.
                if (v && *v != (k % 2 == 0)) ++wrong;
            }
        });
    }
    // The first three threads are the writers, which end by themselves. The readers run until stop
    // is set, so they must be joined after it.
    for (int t = 0; t < 3; ++t) threads[t].join();
    stop = true;
    for (std::size_t t = 3; t < threads.size(); ++t) threads[t].join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace wardlet::blocklist
