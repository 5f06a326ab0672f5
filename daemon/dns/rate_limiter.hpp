#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.hpp"

namespace wardlet::dns {

// Per-client token buckets over 64 independently locked shards. Each shard
// tracks at most 4,096 clients; a new client at a full shard first sweeps the
// buckets idle for over 60 s, then evicts one arbitrary bucket if still full.
// Locking: one shard mutex per call, never two; the clock is read outside it.
class RateLimiter {
public:
    // rate: tokens added per second; burst: the most a bucket holds.
    RateLimiter(double rate, double burst, const base::Clock& clock = base::systemClock());

    // True lets the query through. An empty client is always allowed, untracked.
    bool Allow(std::string_view client);

    // Queries refused so far.
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

    // Clients tracked now (each shard read under its lock).
    std::size_t Tracked();

    static constexpr std::size_t kShards = 64;
    static constexpr std::size_t kPerShard = 4096;

private:
    struct Bucket {
        double tokens;
        base::Clock::time_point last;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct alignas(64) Shard {
        std::mutex mu;
        std::unordered_map<std::string, Bucket, StringHash, std::equal_to<>> buckets;
    };

    void makeRoom(Shard& shard, base::Clock::time_point now);

    std::array<Shard, kShards> shards_;
    const double rate_;
    const double burst_;
    const base::Clock& clock_;
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace wardlet::dns
