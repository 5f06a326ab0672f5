/*
 * Drives RateLimiter on a fake clock, so refill, idle time and eviction follow exact steps without
 * sleeping. The table test replays each row's queries on a fresh limiter, then compares the
 * refusal count. The shard tests first search for clients that shardOf sends to one shard, because
 * the capacity limit is per shard. The last test runs threads against a clock that stands still,
 * which makes its totals exact whatever the interleaving.
 */
#include "dns/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dns/fnv.hpp"

namespace wardlet::dns {
namespace {

using namespace std::chrono_literals;

struct Step {
    std::chrono::nanoseconds advance;  // clock movement before the query (may be negative)
    const char* client;
    bool allowed;
};

struct Scenario {
    const char* name;
    double rate, burst;
    std::vector<Step> steps;
    std::uint64_t dropped;
};

// The n queries share one clock reading, so no token comes back between them.
std::vector<Step> burstOf(int n, const char* client, bool allowed) {
    return std::vector<Step>(static_cast<std::size_t>(n), Step{0ns, client, allowed});
}

template <class... V>
std::vector<Step> cat(V... parts) {
    std::vector<Step> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

TEST(RateLimiter, Table) {
    // At rate 5, 200 ms brings one token and 190 ms only 0.95, short of the 1 a query costs. In
    // the step-back row -5s and 5s cancel out, so nothing has elapsed against the kept last until
    // the final second adds a token.
    const Scenario rows[] = {
        {"burst of ten then refused", 5, 10, cat(burstOf(10, "a", true), burstOf(1, "a", false)), 1},
        {"one token back after 0.2 s", 5, 10,
         cat(burstOf(10, "a", true), std::vector<Step>{{200ms, "a", true}, {0ns, "a", false}}), 1},
        {"near miss: 0.19 s is not enough", 5, 10,
         cat(burstOf(10, "a", true), std::vector<Step>{{190ms, "a", false}}), 1},
        {"same clock reading adds nothing", 1, 2,
         std::vector<Step>{{0ns, "a", true}, {0ns, "a", true}, {0ns, "a", false}}, 1},
        {"clock stepping back adds nothing and keeps last", 1, 2,
         std::vector<Step>{{0ns, "a", true}, {0ns, "a", true}, {-5s, "a", false}, {5s, "a", false},
                           {1s, "a", true}},
         2},
        {"refill is capped at burst", 1, 2,
         std::vector<Step>{{0ns, "a", true}, {0ns, "a", true}, {1h, "a", true}, {0ns, "a", true},
                           {0ns, "a", false}},
         1},
        {"clients are separate", 1, 1,
         std::vector<Step>{{0ns, "a", true}, {0ns, "a", false}, {0ns, "b", true}, {0ns, "b", false}}, 2},
        {"empty client always allowed", 1, 1, burstOf(50, "", true), 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        base::FakeClock clock;
        RateLimiter rl(r.rate, r.burst, clock);
        for (std::size_t i = 0; i < r.steps.size(); ++i) {
            clock.Advance(r.steps[i].advance);
            EXPECT_EQ(rl.Allow(r.steps[i].client), r.steps[i].allowed) << "step " << i;
        }
        EXPECT_EQ(rl.Dropped(), r.dropped);
    }
}

TEST(RateLimiter, EmptyClientIsNotTracked) {
    base::FakeClock clock;
    RateLimiter rl(1, 1, clock);
    rl.Allow("");
    EXPECT_EQ(rl.Tracked(), 0u);
}

// Clients that all fall into one shard.
std::vector<std::string> clientsOfShard(std::size_t shard, std::size_t n) {
    std::vector<std::string> out;
    // Each i gives a different string. The third part may run past 255, which does no harm: the
    // limiter uses the client only as a key.
    for (int i = 0; out.size() < n; ++i) {
        std::string c = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        if (shardOf(c) == shard) out.push_back(c);
    }
    return out;
}

TEST(RateLimiter, FullShardEvictsOneOrSweepsIdle) {
    struct Row {
        const char* name;
        std::chrono::nanoseconds idle;
        std::size_t trackedAfter;
    };
    // The sweep needs strictly more than 60 s: at exactly 60 s one bucket goes and one comes,
    // leaving 4,096, while 1 ns later all the old ones go and only the new client remains.
    const Row rows[] = {
        {"all recent: one arbitrary client goes", 60s, RateLimiter::kPerShard},
        {"idle over 60 s: swept", 60s + 1ns, 1},
    };
    const auto clients = clientsOfShard(5, RateLimiter::kPerShard + 1);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        base::FakeClock clock;
        // At this rate 60 s adds 6e-8 tokens, so a spent bucket stays empty for the whole test.
        RateLimiter rl(1e-9, 1, clock);
        for (std::size_t i = 0; i < RateLimiter::kPerShard; ++i) ASSERT_TRUE(rl.Allow(clients[i]));
        ASSERT_EQ(rl.Tracked(), RateLimiter::kPerShard);
        clock.Advance(r.idle);
        EXPECT_TRUE(rl.Allow(clients.back()));  // a new client's first query
        EXPECT_EQ(rl.Tracked(), r.trackedAfter);
        EXPECT_FALSE(rl.Allow(clients.back()));
    }
}

TEST(RateLimiter, EvictedClientStartsAfresh) {
    base::FakeClock clock;
    RateLimiter rl(1e-9, 1, clock);
    const auto clients = clientsOfShard(9, RateLimiter::kPerShard + 1);
    for (std::size_t i = 0; i < RateLimiter::kPerShard; ++i) rl.Allow(clients[i]);
    rl.Allow(clients.back());
    // Exactly one of the first clients lost its bucket: its query is allowed
    // again as a first query, every other one is refused.
    int allowed = 0;
    // Stops at the first allowed client, because readmitting it to the full shard evicts another
    // bucket, whose owner would then be allowed too.
    for (std::size_t i = 0; i < RateLimiter::kPerShard && allowed == 0; ++i) allowed += rl.Allow(clients[i]);
    EXPECT_EQ(allowed, 1);
}

TEST(RateLimiter, ConcurrentClients) {
    base::FakeClock clock;
    // Sixteen clients get 500 queries each and never fill a shard, so each spends its 100 tokens
    // exactly once and has 400 refused.
    RateLimiter rl(1, 100, clock);
    std::vector<std::thread> ts;
    std::atomic<int> allowed{0};
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) allowed += rl.Allow("client" + std::to_string((t * 1000 + i) % 16));
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(allowed.load(), 16 * 100);
    EXPECT_EQ(rl.Dropped(), 8000u - 1600u);
}

}  // namespace
}  // namespace wardlet::dns
