#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/thread_slot.hpp"

namespace wardlet::dns {

// Smoothed round-trip time of one resolver address.
struct UpstreamRTTMetric {
    std::string Upstream;
    double Seconds = 0;
    friend bool operator==(const UpstreamRTTMetric&, const UpstreamRTTMetric&) = default;
};

// A copy of the engine's counters for the metrics endpoint; the values are read
// one by one, not as one atomic view.
struct MetricsSnapshot {
    std::uint64_t Allowed = 0;
    std::uint64_t Blocked = 0;
    std::uint64_t Cached = 0;
    std::uint64_t Coalesced = 0;
    std::uint64_t ServFail = 0;
    std::uint64_t RateLimited = 0;
    std::uint64_t UpstreamForwarded = 0;
    std::vector<double> BucketBounds;          // 8 bounds in seconds
    std::vector<std::uint64_t> BucketCounts;   // 9 cumulative counts, the last is the total
    double SumSeconds = 0;
    std::uint64_t Count = 0;
    std::int64_t CacheEntries = 0;
    std::uint64_t WorkerDropped = 0;
    std::uint64_t RateLimitDropped = 0;
    std::uint64_t UpstreamRejected = 0;
    std::vector<UpstreamRTTMetric> UpstreamRTT;  // sorted by Upstream
};

// The latency histogram's upper bounds in seconds; a ninth bucket counts all.
inline constexpr std::array<double, 8> kLatencyBounds = {0.0001, 0.0005, 0.001, 0.005, 0.025, 0.1, 0.5, 1};

// Outcome counters and the latency histogram of a DNS handler. Every thread
// counts into a slot of its own (summed on read), so the answering threads
// never write to a cache line another thread writes to.
class Metrics {
public:
    enum Counter { Allowed, Blocked, Cached, Coalesced, ServFail, RateLimited, UpstreamForwarded, kCounters };

    void Inc(Counter c) { slots_.local().counters[c].fetch_add(1, std::memory_order_relaxed); }

    // One handled query's duration; negative counts as 0.
    void ObserveDuration(std::int64_t ns);

    std::uint64_t Get(Counter c) const;

    // Fills the counters, bounds, bucket counts, sum and count of a snapshot.
    void Fill(MetricsSnapshot& s) const;

    static constexpr std::size_t kSlots = 64;

private:
    struct alignas(64) Slot {
        std::array<std::atomic<std::uint64_t>, kCounters> counters{};
        // Per bucket, not cumulative: a query counts in one.
        std::array<std::atomic<std::uint64_t>, kLatencyBounds.size() + 1> buckets{};
        std::atomic<std::uint64_t> sumNs{0};
    };
    base::ThreadSlots<Slot, kSlots> slots_;
};

}  // namespace wardlet::dns
