/*
 * Refills each token bucket lazily, from the time since its last credit, rather than on a timer.
 * Allow finds the shard through shardOf and, under its mutex, creates or refills the bucket and
 * spends a token; makeRoom runs inside that same lock just before an insertion. Refusals are
 * counted in an atomic outside the shards.
 */
#include "dns/rate_limiter.hpp"

#include <algorithm>
#include <chrono>

#include "dns/fnv.hpp"

namespace wardlet::dns {

RateLimiter::RateLimiter(double rate, double burst, const base::Clock& clock)
    : rate_(rate), burst_(burst), clock_(clock) {}

void RateLimiter::makeRoom(Shard& shard, base::Clock::time_point now) {
    if (shard.buckets.size() < kPerShard) return;
    std::erase_if(shard.buckets, [&](const auto& kv) { return now - kv.second.last > std::chrono::seconds(60); });
    if (shard.buckets.size() >= kPerShard) shard.buckets.erase(shard.buckets.begin());
}

std::size_t RateLimiter::Tracked() {
    std::size_t n = 0;
    for (auto& shard : shards_) {
        std::lock_guard lock(shard.mu);
        n += shard.buckets.size();
    }
    return n;
}

bool RateLimiter::Allow(std::string_view client) {
    if (client.empty()) return true;
    const auto now = clock_.Now();
    Shard& shard = shards_[shardOf(client)];
    {
        std::lock_guard lock(shard.mu);
        auto it = shard.buckets.find(client);
        if (it == shard.buckets.end()) {
            makeRoom(shard, now);
            shard.buckets.emplace(std::string(client), Bucket{burst_ - 1, now});
            return true;
        }
        Bucket& b = it->second;
        const double elapsed = std::chrono::duration<double>(now - b.last).count();
        // A reading at or before last leaves last alone, so time already credited is not credited
        // twice once the clock recovers.
        if (elapsed > 0) {
            b.tokens = std::min(burst_, b.tokens + elapsed * rate_);
            b.last = now;
        }
        if (b.tokens >= 1) {
            b.tokens -= 1;
            return true;
        }
    }
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

}  // namespace wardlet::dns
