/*
 * Checks the latency histogram's edges, the totals of many counting threads and the snapshot of
 * unused metrics. Each test counts into a Metrics of its own and reads it back through Fill, which
 * turns the per-bucket counts into running totals.
 */
#include "dns/metrics.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace wardlet::dns {
namespace {

TEST(Metrics, HistogramEdges) {
    struct Row {
        const char* name;
        std::int64_t ns;
        std::vector<std::uint64_t> buckets;
        double sum;
    };
    // The counts are cumulative: 100'000 ns is 0.0001 s, not above the first bound, so it lands in
    // bucket 0 and every later total includes it. One nanosecond more lands in bucket 1, and the
    // first total stays 0.
    const Row rows[] = {
        {"exactly the first bound", 100'000, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0.0001},
        {"just above the first bound", 100'001, {0, 1, 1, 1, 1, 1, 1, 1, 1}, 0.000100001},
        {"two seconds: only the last", 2'000'000'000, {0, 0, 0, 0, 0, 0, 0, 0, 1}, 2},
        {"negative counts as zero", -5, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
        {"exactly one second", 1'000'000'000, {0, 0, 0, 0, 0, 0, 0, 1, 1}, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Metrics m;
        m.ObserveDuration(r.ns);
        MetricsSnapshot s;
        m.Fill(s);
        EXPECT_EQ(s.BucketCounts, r.buckets);
        EXPECT_DOUBLE_EQ(s.SumSeconds, r.sum);
        EXPECT_EQ(s.Count, 1u);
        EXPECT_EQ(s.BucketBounds, (std::vector<double>{0.0001, 0.0005, 0.001, 0.005, 0.025, 0.1, 0.5, 1}));
    }
}

TEST(Metrics, CountsFromManyThreadsAddUp) {
    Metrics m;
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                m.Inc(Metrics::Allowed);
                m.Inc(Metrics::Cached);
                m.ObserveDuration(1000);
            }
            m.Inc(Metrics::ServFail);
        });
    MetricsSnapshot during;
    m.Fill(during);  // reading while counting is allowed
    for (auto& t : ts) t.join();
    MetricsSnapshot s;
    m.Fill(s);
    EXPECT_EQ(s.Allowed, 80000u);
    EXPECT_EQ(s.Cached, 80000u);
    EXPECT_EQ(s.ServFail, 8u);
    EXPECT_EQ(s.Blocked, 0u);
    EXPECT_EQ(s.Count, 80000u);
    // 1000 ns is 0.000001 s, within the first bound, so bucket 0 alone holds all 8 * 10000
    // durations.
    EXPECT_EQ(s.BucketCounts[0], 80000u);
    EXPECT_NEAR(s.SumSeconds, 80000 * 1e-6, 1e-9);
    // Counters only grow, so a snapshot taken midway can't exceed the final one.
    EXPECT_LE(during.Allowed, s.Allowed);
}

TEST(Metrics, EmptySnapshot) {
    Metrics m;
    MetricsSnapshot s;
    m.Fill(s);
    EXPECT_EQ(s.Count, 0u);
    EXPECT_EQ(s.BucketCounts.size(), 9u);
    EXPECT_TRUE(s.UpstreamRTT.empty());
    EXPECT_EQ(s.CacheEntries, 0);
}

}  // namespace
}  // namespace wardlet::dns
