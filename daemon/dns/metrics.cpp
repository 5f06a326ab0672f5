#include "dns/metrics.hpp"

namespace wardlet::dns {

void Metrics::ObserveDuration(std::int64_t ns) {
    if (ns < 0) ns = 0;
    Slot& s = slots_.local();
    s.sumNs.fetch_add(static_cast<std::uint64_t>(ns), std::memory_order_relaxed);
    // Only the query's own bucket is counted, the first bound it is within
    // (the last: within none); Fill sums them up. A fast answer would
    // otherwise take a locked add for every bucket.
    const double seconds = static_cast<double>(ns) / 1e9;
    std::size_t i = 0;
    while (i < kLatencyBounds.size() && seconds > kLatencyBounds[i]) ++i;
    s.buckets[i].fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t Metrics::Get(Counter c) const {
    std::uint64_t sum = 0;
    for (const auto& s : slots_) sum += s.counters[c].load(std::memory_order_relaxed);
    return sum;
}

void Metrics::Fill(MetricsSnapshot& out) const {
    out.Allowed = Get(Allowed);
    out.Blocked = Get(Blocked);
    out.Cached = Get(Cached);
    out.Coalesced = Get(Coalesced);
    out.ServFail = Get(ServFail);
    out.RateLimited = Get(RateLimited);
    out.UpstreamForwarded = Get(UpstreamForwarded);
    out.BucketBounds.assign(kLatencyBounds.begin(), kLatencyBounds.end());
    out.BucketCounts.assign(kLatencyBounds.size() + 1, 0);
    std::uint64_t sumNs = 0;
    for (const auto& s : slots_) {
        for (std::size_t i = 0; i < s.buckets.size(); ++i)
            out.BucketCounts[i] += s.buckets[i].load(std::memory_order_relaxed);
        sumNs += s.sumNs.load(std::memory_order_relaxed);
    }
    for (std::size_t i = 1; i < out.BucketCounts.size(); ++i) out.BucketCounts[i] += out.BucketCounts[i - 1];
    out.SumSeconds = static_cast<double>(sumNs) / 1e9;
    out.Count = out.BucketCounts.back();
}

}  // namespace wardlet::dns
