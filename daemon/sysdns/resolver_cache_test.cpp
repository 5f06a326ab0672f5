/*
 * Tests the two caches, the resolv.conf parser and the listener filter without touching the
 * machine's configuration. A fake clock makes ages exact, and where reads are counted the source
 * puts the read's number in the address it returns, so an expected address also tells how many
 * reads took place. The background tests pass their source through Gate, which holds a read on the
 * reader's thread while the test thread looks up.
 */
#include "sysdns/resolver_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace wardlet::sysdns {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(ParseResolvConf, Table) {
    struct Row {
        const char* name;
        const char* text;
        ResolverList want;
    };
    const Row rows[] = {
        {"plain", "nameserver 192.0.2.1\n", {"192.0.2.1:53"}},
        {"v6 in brackets", "nameserver 2001:db8::1\n", {"[2001:db8::1]:53"}},
        {"loopback left out", "nameserver 127.0.0.53\nnameserver ::1\nnameserver 192.0.2.9\n", {"192.0.2.9:53"}},
        {"duplicates once", "nameserver 192.0.2.1\nnameserver 192.0.2.1\n", {"192.0.2.1:53"}},
        {"comments and other keys", "# nameserver 192.0.2.7\nsearch lan\noptions ndots:2\nnameserver\t192.0.2.2\n",
         {"192.0.2.2:53"}},
        {"not an address", "nameserver resolver.lan\nnameservers 192.0.2.3\n", {}},
    };
    for (const auto& r : rows) EXPECT_EQ(ParseResolvConf(r.text), r.want) << r.name;
}

TEST(SystemResolverCache, KeepsTheListForItsLifetimeUntilInvalidated) {
    base::FakeClock clock;
    int reads = 0;
    SystemResolverCache cache([&] { return ResolverList{"192.0.2." + std::to_string(++reads) + ":53"}; },
                              std::chrono::seconds(10), clock);
    EXPECT_THAT(cache.Lookup(), ElementsAre("192.0.2.1:53"));
    clock.Advance(std::chrono::seconds(9));
    EXPECT_THAT(cache.Lookup(), ElementsAre("192.0.2.1:53"));
    // The age is now exactly the lifetime, which no longer counts as fresh.
    clock.Advance(std::chrono::seconds(1));
    EXPECT_THAT(cache.Lookup(), ElementsAre("192.0.2.2:53"));
    // No time passes here, so the third read can come only from the dropped read time.
    cache.Invalidate();
    EXPECT_THAT(cache.Lookup(), ElementsAre("192.0.2.3:53"));
}

TEST(DomainCache, LongestSuffixWins) {
    DomainCache cache([] { return DomainResolvers{{"corp.example", {"10.0.0.1:53"}}, {"lab.corp.example", {"10.0.0.2:53"}}}; },
                      nullptr);
    // The default lifetime of zero means no reader, so this look-up starts no read either.
    EXPECT_THAT(cache.Lookup("host.corp.example"), IsEmpty()) << "nothing before the first read";
    cache.Refresh();
    EXPECT_THAT(cache.Lookup(" Host.Lab.Corp.Example. "), ElementsAre("10.0.0.2:53"));
    EXPECT_THAT(cache.Lookup("corp.example"), ElementsAre("10.0.0.1:53"));
    EXPECT_THAT(cache.Lookup("example"), IsEmpty());
    // The walk tries xcorp.example and then example, and neither is configured.
    EXPECT_THAT(cache.Lookup("xcorp.example"), IsEmpty());
    EXPECT_THAT(cache.Lookup("..Deep.Host.Lab.CORP.example.."), ElementsAre("10.0.0.2:53"));
    // Longer than any DNS name: still matched, the slow way.
    EXPECT_THAT(cache.Lookup(std::string(300, 'a') + ".corp.example"), ElementsAre("10.0.0.1:53"));
}

TEST(DomainCache, ChangeHookSeesEachDifferenceAfterTheFirstRead) {
    DomainResolvers config{{"a.example", {"10.0.0.1:53"}}, {"b.example", {"10.0.0.2:53"}}};
    std::vector<std::string> changed;
    // The source copies config at each call, so the assignments below show up at the next Refresh.
    DomainCache cache([&] { return config; }, [&](const std::string& d) { changed.push_back(d); });
    cache.Refresh();
    EXPECT_THAT(changed, IsEmpty()) << "the first snapshot fires nothing";
    config = {{"a.example", {"10.0.0.1:53"}}, {"b.example", {"10.0.0.3:53"}}, {"c.example", {"10.0.0.4:53"}}};
    cache.Refresh();
    EXPECT_THAT(changed, UnorderedElementsAre("b.example", "c.example"));
    changed.clear();
    config.erase("a.example");
    auto now = cache.Refresh();
    EXPECT_THAT(changed, ElementsAre("a.example"));
    EXPECT_EQ(now.size(), 2u);
    changed.clear();
    cache.Refresh();
    EXPECT_THAT(changed, IsEmpty()) << "an unchanged read fires nothing";
}

}  // namespace
}  // namespace wardlet::sysdns

namespace wardlet::sysdns {
namespace {

// A source that blocks each read until released, counting reads.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int reads = 0;
    int released = 0;

    // Numbers the read, tells the waiting test, then blocks until that number is released: after
    // release(1) the first read passes and the second waits. Both sides share cv, hence
    // notify_all.
    int enter() {
        std::unique_lock lock(mu);
        int n = ++reads;
        cv.notify_all();
        cv.wait(lock, [&] { return released >= n; });
        return n;
    }
    void waitForReads(int n) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return reads >= n; });
    }
    void release(int n) {
        std::lock_guard lock(mu);
        released = n;
        cv.notify_all();
    }
};

TEST(SystemResolverCache, StaleInBackgroundModeAnswersWhatItHoldsWithoutReading) {
    base::FakeClock clock;
    Gate gate;
    // Needed before Reload, which reads on the test thread and would otherwise wait in the gate
    // for ever.
    gate.release(1);
    SystemResolverCache cache([&] { return ResolverList{"192.0.2." + std::to_string(gate.enter()) + ":53"}; },
                              std::chrono::seconds(10), clock, true);
    EXPECT_THAT(cache.Reload(), ElementsAre("192.0.2.1:53"));
    clock.Advance(std::chrono::seconds(11));
    EXPECT_THAT(cache.Lookup(), ElementsAre("192.0.2.1:53"));
    gate.waitForReads(2);  // the re-read runs, blocked, on the cache's own thread
    EXPECT_THAT(cache.Lookup(), ElementsAre("192.0.2.1:53")) << "a caller never waits for the read";
    // Lets the blocked read end, and any the last Lookup asked for, so the cache's thread isn't
    // stuck in the gate at destruction.
    gate.release(100);
}

TEST(DomainCache, StaleSnapshotAnswersAndOneBackgroundReadFollows) {
    base::FakeClock clock;
    Gate gate;
    gate.release(1);
    std::mutex mu;
    std::condition_variable cv;
    // Written by the hook on the reader's thread, so it is guarded by mu; all three are declared
    // before the cache and outlive it.
    std::vector<std::string> changed;
    DomainCache cache(
        [&] {
            int n = gate.enter();
            return DomainResolvers{{"corp.example", {"10.0.0." + std::to_string(n) + ":53"}}};
        },
        [&](const std::string& d) {
            std::lock_guard lock(mu);
            changed.push_back(d);
            cv.notify_all();
        },
        DomainCache::Options{.lifetime = std::chrono::seconds(5), .clock = &clock, .watch = {}});
    cache.Refresh();
    clock.Advance(std::chrono::seconds(6));
    for (int i = 0; i < 50; ++i) EXPECT_THAT(cache.Lookup("a.corp.example"), ElementsAre("10.0.0.1:53"));
    gate.waitForReads(2);
    // Only read 2 may pass. A third one would stay held, so the last look-up can't see 10.0.0.3.
    gate.release(2);
    {
        std::unique_lock lock(mu);
        // Refresh stores the snapshot before it calls the hook, so once changed is filled Lookup
        // sees read 2.
        cv.wait(lock, [&] { return !changed.empty(); });
    }
    EXPECT_THAT(cache.Lookup("a.corp.example"), ElementsAre("10.0.0.2:53"));
    gate.release(100);
}

TEST(FilterDomainResolvers, TheDaemonsOwnListenersAreDropped) {
    auto ex = parseExcludes({"127.0.0.1:5300", ":53", " ", "nonsense"});
    DomainResolvers in{{"a", {"127.0.0.1:5300", "127.0.0.1:53", "127.0.0.1:5301", "127.0.0.2:5300", "[::1]:5300"}},
                       {"b", {"127.0.0.1:5300"}}};
    auto out = filterDomainResolvers(in, ex);
    // b had only an excluded address and loses its entry.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_THAT(out["a"], ElementsAre("127.0.0.1:5301", "127.0.0.2:5300"));
}

}  // namespace
}  // namespace wardlet::sysdns
