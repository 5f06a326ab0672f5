/*
 * Exercises the answer cache and its key text through their public calls, mostly on a fake clock,
 * so that ages and expiries are exact. Small messages with chosen TTLs go in through Put, and the
 * tests judge Get by its state and by the TTLs in the copy it returns. The eviction tests first
 * collect keys that share one shard, because the capacity limit holds per shard and not for the
 * whole cache. The last test runs readers and writers against Delete and Flush on real threads.
 */
#include "dns/cache.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>

#include "dns/cache_key.hpp"
#include "dns/fnv.hpp"
#include "dns/wire_test_util.hpp"

namespace wardlet::dns {
namespace {

using namespace std::chrono;
using wire::Section;
using wire::test::MsgWriter;
using wire::test::mustParse;

// Lists TTLs in message order. OPT is left out because its TTL field carries flags and an extended
// code, not a lifetime.
std::vector<std::uint32_t> ttlsOf(const wire::Bytes& m) {
    std::vector<std::uint32_t> out;
    wire::forEachRecord(m, mustParse(m), [&](const wire::Record& r) {
        if (r.type != wire::type::OPT) out.push_back(r.ttl);
    });
    return out;
}

// The smaller TTL sets how long the cache keeps the message, while each record still ages from its
// own; different values let a test tell the two apart.
wire::Bytes twoA(std::uint32_t t1, std::uint32_t t2) {
    return MsgWriter().question("example.com", wire::type::A).a("", t1).a("", t2, 2).take();
}

TEST(CacheKey, FormAndFlags) {
    wire::Question q;
    wire::nameFromText("Example.COM.", q.name);
    q.type = wire::type::A;
    q.klass = wire::klass::IN;
    EXPECT_EQ(CacheKey(q, false, false).view(), "example.com|1|1");
    EXPECT_EQ(CacheKey(q, true, false).view(), "example.com|1|1|do");
    EXPECT_EQ(CacheKey(q, false, true).view(), "example.com|1|1|cd");
    EXPECT_EQ(CacheKey(q, true, true).view(), "example.com|1|1|do+cd");
    EXPECT_EQ(CacheKey(q, true, true).name(), "example.com");

    struct Row {
        const char* key;
        bool ok;
        const char* name;
        const char* type;
    } rows[] = {{"a.b|28|1", true, "a.b", "28"},       {"a|b.c|1|1|do", true, "a|b.c", "1"},
                {"x|1|1|do+cd", true, "x", "1"},       {"|1|1", true, "", "1"},
                {"nope", false, "", ""},               {"a|b|1", false, "", ""},
                {"a.b|1|1|d:1.2.3.4:53", false, "", ""}};
    for (const auto& r : rows) {
        auto p = splitCacheKey(r.key);
        ASSERT_EQ(p.has_value(), r.ok) << r.key;
        if (!p) continue;
        EXPECT_EQ(p->name, r.name) << r.key;
        EXPECT_EQ(p->type, r.type) << r.key;
    }
}

TEST(Cache, AgeingAndNearExpiry) {
    base::FakeClock clock;
    Cache c(hours(1), clock);
    c.Put("example.com|1|1", twoA(300, 60));
    wire::Bytes out;
    // The age is cut to whole seconds, so 10.7 s takes 10 from each TTL: 300 becomes 290 and 60
    // becomes 50. The exact 49.3 s left still decides the state, and ten times that is well above
    // 60.
    clock.Advance(milliseconds(10700));
    EXPECT_EQ(c.Get("example.com|1|1", out), Cache::State::Fresh);
    EXPECT_EQ(ttlsOf(out), (std::vector<std::uint32_t>{290, 50}));
    clock.Advance(milliseconds(55000 - 10700));  // 5 s left of 60: under a tenth
    EXPECT_EQ(c.Get("example.com|1|1", out), Cache::State::NearExpiry);
    EXPECT_EQ(ttlsOf(out), (std::vector<std::uint32_t>{245, 5}));
    clock.Advance(seconds(1));  // 4 s left
    EXPECT_EQ(c.Get("example.com|1|1", out), Cache::State::NearExpiry);
}

// The 7200 s answer is kept for kMaxTTL, 3600 s, but the cap touches only the entry's lifetime:
// after 100 s the record reads 7100, not 3500. The additional record's TTL of 3 does not shorten
// the entry's life, and it is held at 1 rather than reaching 0 or wrapping round.
TEST(Cache, LifetimeCappedRecordsKeepTheirTTL) {
    base::FakeClock clock;
    Cache c(seconds(0), clock);
    wire::Bytes m = MsgWriter()
                        .question("example.com", wire::type::A)
                        .a("", 7200)
                        .rr(Section::Additional, "ns.example.com", wire::type::A, 3, {1, 2, 3, 4})
                        .take();
    c.Put("k|1|1", m);
    wire::Bytes out;
    clock.Advance(seconds(100));
    ASSERT_EQ(c.Get("k|1|1", out), Cache::State::Fresh);
    EXPECT_EQ(ttlsOf(out), (std::vector<std::uint32_t>{7100, 1}));  // additional below the age: 1
    clock.Advance(seconds(3500));
    EXPECT_EQ(c.Get("k|1|1", out), Cache::State::Miss);  // lived 3600 s, not 7200
}

// The entry expires at 60 s, the smaller of its two TTLs. The stale window excludes its own end,
// so with 500 ms allowed, 499 ms after expiry is served and 500 ms is not. The rows under a second
// would fail if the window were cut to whole seconds.
TEST(Cache, StaleServing) {
    struct Row {
        const char* name;
        std::chrono::nanoseconds staleFor;
        std::chrono::nanoseconds afterExpiry;
        Cache::State want;
    } rows[] = {
        {"inside the window", hours(1), minutes(10), Cache::State::Stale},
        {"stale serving off", seconds(0), minutes(10), Cache::State::Miss},
        {"window over", hours(1), hours(1), Cache::State::Miss},
        {"inside a window under a second", milliseconds(500), milliseconds(499), Cache::State::Stale},
        {"past a window under a second", milliseconds(500), milliseconds(500), Cache::State::Miss},
        {"inside a window of seconds and a half", milliseconds(1500), milliseconds(1200), Cache::State::Stale},
    };
    for (const auto& r : rows) {
        base::FakeClock clock;
        Cache c(r.staleFor, clock);
        c.Put("k|1|1", twoA(300, 60));
        clock.Advance(seconds(60) + r.afterExpiry);
        wire::Bytes out;
        EXPECT_EQ(c.Get("k|1|1", out), r.want) << r.name;
        if (r.want == Cache::State::Stale) {
            EXPECT_EQ(ttlsOf(out), (std::vector<std::uint32_t>{30, 30}));
        }
        EXPECT_EQ(c.Len(), 1u) << r.name;  // Get never removes
    }
}

TEST(Cache, WhatIsStoredAndForHowLong) {
    // A reply with no answer records, so that the SOA's TTL of 900 is the one that sets the
    // lifetime and only the code decides whether it is stored.
    auto soa = [](std::uint8_t rc) {
        return MsgWriter(1, static_cast<std::uint16_t>(wire::flag::QR | rc))
            .question("nx.example.com", wire::type::A)
            .rr(Section::Authority, "example.com", wire::type::SOA, 900, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
            .take();
    };
    struct Row {
        const char* name;
        wire::Bytes msg;
        bool stored;
        seconds lives;  // probe: alive just before, gone (or stale) just after
        bool staleOK;
    } rows[] = {
        {"nxdomain lives its SOA TTL, never stale", soa(wire::rcode::NXDomain), true, seconds(900), false},
        {"empty NOERROR lives 30 s, never stale", MsgWriter().question("e.com", wire::type::A).opt(1232).take(),
         true, seconds(30), false},
        {"positive answer is stale-able", twoA(100, 100), true, seconds(100), true},
        {"TTL 0 not stored", twoA(0, 100), false, {}, false},
        {"SERVFAIL not stored", soa(wire::rcode::ServFail), false, {}, false},
        {"REFUSED not stored", soa(wire::rcode::Refused), false, {}, false},
        {"truncated not stored",
         MsgWriter(1, wire::flag::QR | wire::flag::TC).question("e.com", wire::type::A).a("", 60).take(), false,
         {}, false},
    };
    // The same rules whether Put reads the message itself or is given the
    // answering side's parse of it.
    for (bool given : {false, true}) {
        for (const auto& r : rows) {
            SCOPED_TRACE(given ? "parse given" : "parsed by Put");
            base::FakeClock clock;
            Cache c(hours(1), clock);
            wire::Info info;
            // Parsed in both passes, which also shows that a row not stored was turned down by
            // Put's rules and not for being unreadable.
            ASSERT_EQ(wire::parse(r.msg, info), wire::WireError::kOk) << r.name;
            c.Put("k|1|1", r.msg, given ? &info : nullptr);
            ASSERT_EQ(c.Len(), r.stored ? 1u : 0u) << r.name;
            if (!r.stored) continue;
            wire::Bytes out;
            // One second before the end every stored row is already in its last tenth, so the
            // check is for anything but Miss. The next second lands exactly on the expiry, which
            // no longer counts as alive; only a NOERROR reply with answers may then be Stale.
            clock.Advance(r.lives - seconds(1));
            EXPECT_NE(c.Get("k|1|1", out), Cache::State::Miss) << r.name;
            clock.Advance(seconds(1));
            EXPECT_EQ(c.Get("k|1|1", out), r.staleOK ? Cache::State::Stale : Cache::State::Miss) << r.name;
        }
    }
}

TEST(Cache, FullShardEvictsOneOfItsOwn) {
    Cache c(hours(1));
    // Find kPerShard + 1 keys of one shard and one key of another.
    std::vector<std::string> same;
    // A key of another shard, there to show that a full shard never takes an entry from its
    // neighbour.
    std::string other;
    std::size_t target = shardOf("k0|1|1");
    for (int i = 0; same.size() < Cache::kPerShard + 1 || other.empty(); ++i) {
        std::string k = "k" + std::to_string(i) + "|1|1";
        if (shardOf(k) == target) {
            if (same.size() < Cache::kPerShard + 1) same.push_back(k);
        } else if (other.empty()) {
            other = k;
        }
    }
    wire::Bytes m = twoA(300, 300);
    c.Put(other, m);
    for (std::size_t i = 0; i < Cache::kPerShard; ++i) c.Put(same[i], m);
    EXPECT_EQ(c.Len(), Cache::kPerShard + 1);
    // The shard holds 782 and the other key makes 783. This Put evicts one entry and adds one, so
    // Len stays at 783, and the new key cannot be the victim because eviction runs before it is
    // placed.
    c.Put(same.back(), m);
    EXPECT_EQ(c.Len(), Cache::kPerShard + 1);
    wire::Bytes out;
    EXPECT_EQ(c.Get(same.back(), out), Cache::State::Fresh);
    EXPECT_EQ(c.Get(other, out), Cache::State::Fresh);
}

// Storing a key that a full shard holds already still gives up one entry of it
// first, then replaces the key's answer.
TEST(Cache, FullShardEvictsAlsoWhenTheKeyIsInIt) {
    base::FakeClock clock;
    Cache c(hours(1), clock);
    std::size_t target = shardOf("k0|1|1");
    std::vector<std::string> same;
    for (int i = 0; same.size() < Cache::kPerShard; ++i) {
        std::string k = "k" + std::to_string(i) + "|1|1";
        if (shardOf(k) == target) same.push_back(k);
    }
    for (const auto& k : same) c.Put(k, twoA(300, 300));
    ASSERT_EQ(c.Len(), Cache::kPerShard);
    clock.Advance(seconds(1));  // the key's old answer is no longer the newest
    c.Put(same.front(), twoA(600, 600));
    // One entry is evicted and the key's own slot is reused, so 782 becomes 781. Were the key
    // itself the victim, it would be inserted afresh and Len would stay at 782; the shard's fixed
    // starting seed makes the choice the same on every run.
    EXPECT_EQ(c.Len(), Cache::kPerShard - 1);
    wire::Bytes out;
    ASSERT_EQ(c.Get(same.front(), out), Cache::State::Fresh);
    EXPECT_EQ(ttlsOf(out), (std::vector<std::uint32_t>{600, 600}));
}

// Fills a shard, then pushes three more shardfuls of new names through it while ten hot names are
// put again each round. Eviction takes the nearest expiry among up to eight sampled entries, so a
// name refreshed lately should outlast those that are not.
TEST(Cache, NamesInUseSurviveChurnOfAFullShard) {
    base::FakeClock clock;
    Cache c(hours(1), clock);
    std::size_t target = shardOf("k0|1|1");
    std::vector<std::string> keys;
    for (int i = 0; keys.size() < 4 * Cache::kPerShard; ++i) {
        std::string k = "k" + std::to_string(i) + "|1|1";
        if (shardOf(k) == target) keys.push_back(k);
    }
    wire::Bytes m = twoA(3600, 3600);
    const std::vector<std::string> hot(keys.begin(), keys.begin() + 10);
    std::size_t next = hot.size();
    for (; next < Cache::kPerShard; ++next) c.Put(keys[next], m);
    // Each round a few new names arrive and the names in use are refreshed.
    for (; next < keys.size(); next += 4) {
        // Without this step all entries would share one expiry, and a refresh would give the hot
        // names no advantage in the sample. The whole run advances less than 3600 s, so nothing
        // expires by itself.
        clock.Advance(seconds(1));
        for (std::size_t k = next; k < next + 4 && k < keys.size(); ++k) c.Put(keys[k], m);
        for (const auto& h : hot) c.Put(h, m);
    }
    wire::Bytes out;
    for (const auto& h : hot) EXPECT_EQ(c.Get(h, out), Cache::State::Fresh) << h;
}

// Random puts and deletes over twice as many keys of one shard as it holds:
// every key that answers gives the message it was last given, a deleted key
// never answers, and Len counts exactly the keys that answer.
TEST(Cache, OneChurningShardMatchesAModel) {
    // The clock never moves, so nothing ages or expires: a Miss can only mean evicted, deleted or
    // never put, and the TTLs read back are exactly those put.
    base::FakeClock clock;
    Cache c(hours(1), clock);
    std::size_t target = shardOf("k0|1|1");
    std::vector<std::string> keys;
    for (int i = 0; keys.size() < 2 * Cache::kPerShard; ++i) {
        std::string k = "k" + std::to_string(i) + "|1|1";
        if (shardOf(k) == target) keys.push_back(k);
    }
    std::mt19937 rng(11);
    std::map<std::string, std::uint32_t> held;  // the TTL last put, until seen evicted or deleted
    wire::Bytes out;
    std::size_t evicted = 0;
    for (int step = 0; step < 30000; ++step) {
        const std::string& k = keys[rng() % keys.size()];
        if (rng() % 8 == 0) {
            // Delete takes the bare name, so the type and class are cut off; type 0 then matches
            // the key whatever its type.
            c.Delete(k.substr(0, k.find('|')), 0, false);
            held.erase(k);
        } else {
            // The TTL doubles as a mark of which Put an answer came from, so an old message left
            // behind under a key is very likely to show.
            std::uint32_t ttl = 100 + static_cast<std::uint32_t>(rng() % 1000);
            c.Put(k, twoA(ttl, ttl));
            held[k] = ttl;
        }
        // A full check reads all 1564 keys, so it is made only at step 0 and every 1499 steps
        // after.
        if (step % 1499 != 0) continue;
        for (const auto& key : keys) {
            auto it = held.find(key);
            auto state = c.Get(key, out);
            if (it == held.end()) {
                ASSERT_EQ(state, Cache::State::Miss) << key << " at step " << step;
            } else if (state == Cache::State::Miss) {
                // The model cannot tell which entry an eviction took, so it learns of it here. A
                // key evicted and then put again between two checks needs no correction.
                held.erase(it);
                ++evicted;
            } else {
                ASSERT_EQ(ttlsOf(out), (std::vector<std::uint32_t>{it->second, it->second})) << key;
            }
        }
        // By now held has just the keys that answered. An entry still counted but no longer
        // reachable, as a broken probe run would leave, makes Len the larger of the two.
        ASSERT_EQ(c.Len(), held.size()) << "at step " << step;
        ASSERT_LE(c.Len(), Cache::kPerShard);
    }
    // Guards the test itself: without evictions the run would not have covered a full shard.
    EXPECT_GT(evicted, 0u);
}

TEST(Cache, DeleteReachesEveryVariantAndFlushEmpties) {
    Cache c(hours(1));
    wire::Bytes m = twoA(300, 300);
    for (const char* k : {"example.com|1|1", "example.com|28|1", "example.com|1|3", "example.com|1|1|do",
                          "example.com|28|1|do+cd", "mail.example.com|1|1", "mail.example.com|28|1|cd",
                          "notexample.com|1|1", "example.org|28|1"})
        c.Put(k, m);
    EXPECT_EQ(c.Delete("example.com", 28, true), 3u);  // AAAA of example.com, both variants, and mail's
    // The class is not compared, so example.com|1|3 goes together with the two class 1 entries.
    EXPECT_EQ(c.Delete("example.com", 0, false), 3u);
    EXPECT_EQ(c.Delete("example.com", 0, true), 1u);  // mail.example.com|1|1
    EXPECT_EQ(c.Len(), 2u);
    wire::Bytes out;
    // The name ends in example.com but has no dot before it, so it is not a subdomain and outlives
    // the three deletes.
    EXPECT_EQ(c.Get("notexample.com|1|1", out), Cache::State::Fresh);
    c.Flush();
    EXPECT_EQ(c.Len(), 0u);
}

TEST(Cache, ConcurrentGetPutDeleteFlush) {
    Cache c(hours(1));
    wire::Bytes m = twoA(300, 300);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            wire::Bytes out;
            for (int i = 0; i < 20000; ++i) {
                // 7 and 500 share no factor, so each thread steps through all 500 names, and the
                // threads keep meeting on the same entries.
                std::string k = "n" + std::to_string((i * 7 + t) % 500) + ".example|1|1";
                if (i % 3 == 0) c.Put(k, m);
                else if (c.Get(k, out) != Cache::State::Miss) {
                    // Whether a hit happens depends on timing, but a hit must hold a whole
                    // message: both records, never a part of one being replaced or flushed.
                    EXPECT_EQ(ttlsOf(out).size(), 2u);
                }
            }
        });
    threads.emplace_back([&] {
        while (!stop.load()) {
            c.Delete("n1.example", 0, true);
            c.Flush();
            (void)c.Len();
        }
    });
    // The four workers are joined before stop is set, so deletes and flushes go on for as long as
    // they run. The last thread ends only once it sees stop, so joining it earlier would wait for
    // ever.
    for (int t = 0; t < 4; ++t) threads[static_cast<std::size_t>(t)].join();
    stop = true;
    threads.back().join();
}

}  // namespace
}  // namespace wardlet::dns
