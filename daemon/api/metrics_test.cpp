/*
 * Pins the metrics page and the heap figure without a running daemon. One test compares a fully
 * filled input with the exact page, another passes an empty input to see which families vanish,
 * and the last puts a fake control call in jemalloc's place. The fake records its calls in a
 * vector shared at file scope, which the test clears first and checks afterwards for their order.
 */
#include "api/metrics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace wardlet::api {
namespace {

// Any change to a name, help text, number format or family order fails here, so an intended change
// has to be made in the expected text too.
TEST(Metrics, GoldenText) {
    dns::MetricsSnapshot s;
    s.Allowed = 4;
    s.Blocked = 2;
    s.Cached = 1;
    // Uses the real bounds, so the le labels below follow the constant.
    s.BucketBounds.assign(dns::kLatencyBounds.begin(), dns::kLatencyBounds.end());
    // One query of 3 ms, counted cumulatively: 0 up to the 0.001 bound, then 1 from 0.005 on. The
    // ninth entry has no bound and is not printed.
    s.BucketCounts = {0, 0, 0, 1, 1, 1, 1, 1, 1};
    s.SumSeconds = 0.003;
    s.Count = 1;
    s.CacheEntries = 3;
    // Holds each of the three characters EscapeLabel rewrites: a quote, a backslash and a real
    // line feed.
    s.UpstreamRTT = {{"a\"b\\c\nd", 0.0125}};
    // Bloom checks and skips differ (9 and 8), so swapping the pair would show in the page.
    MetricsInput in{.dns = s, .logDropped = 5, .liveDropped = 6, .matcherDomains = 7,
                    .bloom = std::pair<std::uint64_t, std::uint64_t>{9, 8},
                    .replica = MetricsInput::Replica{3, false},
                    .refused = {{"api", "per_address", 768}, {"doh", "total", 2}},
                    .tasks = 12, .heapBytes = 1024};
    // A raw string, so the backslashes in the upstream label stand exactly as they appear on the
    // page. The version is spelled out and has to move together with base::kVersion.
    const std::string want = R"(# HELP wardlet_info Wardlet daemon build information.
# TYPE wardlet_info gauge
wardlet_info{version="1.0.3"} 1
# HELP wardlet_dns_queries_total Total DNS queries handled by outcome.
# TYPE wardlet_dns_queries_total counter
wardlet_dns_queries_total{result="allowed"} 4
wardlet_dns_queries_total{result="blocked"} 2
wardlet_dns_queries_total{result="cached"} 1
wardlet_dns_queries_total{result="coalesced"} 0
wardlet_dns_queries_total{result="servfail"} 0
wardlet_dns_queries_total{result="rate_limited"} 0
wardlet_dns_queries_total{result="upstream"} 0
# HELP wardlet_dns_query_duration_seconds DNS query handling latency in seconds.
# TYPE wardlet_dns_query_duration_seconds histogram
wardlet_dns_query_duration_seconds_bucket{le="0.0001"} 0
wardlet_dns_query_duration_seconds_bucket{le="0.0005"} 0
wardlet_dns_query_duration_seconds_bucket{le="0.001"} 0
wardlet_dns_query_duration_seconds_bucket{le="0.005"} 1
wardlet_dns_query_duration_seconds_bucket{le="0.025"} 1
wardlet_dns_query_duration_seconds_bucket{le="0.1"} 1
wardlet_dns_query_duration_seconds_bucket{le="0.5"} 1
wardlet_dns_query_duration_seconds_bucket{le="1"} 1
wardlet_dns_query_duration_seconds_bucket{le="+Inf"} 1
wardlet_dns_query_duration_seconds_sum 0.003000000
wardlet_dns_query_duration_seconds_count 1
# HELP wardlet_dns_cache_entries Current number of entries in the sharded DNS cache.
# TYPE wardlet_dns_cache_entries gauge
wardlet_dns_cache_entries 3
# HELP wardlet_dns_cache_hit_ratio Ratio of allowed queries served from DNS cache.
# TYPE wardlet_dns_cache_hit_ratio gauge
wardlet_dns_cache_hit_ratio 0.250000
# HELP wardlet_dns_worker_pool_dropped_total Async post-query worker pool jobs dropped due to saturation.
# TYPE wardlet_dns_worker_pool_dropped_total counter
wardlet_dns_worker_pool_dropped_total 0
# HELP wardlet_dns_rate_limited_total DNS queries rejected by per-client rate limiter.
# TYPE wardlet_dns_rate_limited_total counter
wardlet_dns_rate_limited_total 0
# HELP wardlet_dns_upstream_rejected_total Upstream lookups rejected due to max inflight cap.
# TYPE wardlet_dns_upstream_rejected_total counter
wardlet_dns_upstream_rejected_total 0
# HELP wardlet_dns_upstream_rtt_seconds Smoothed EWMA upstream resolver RTT in seconds.
# TYPE wardlet_dns_upstream_rtt_seconds gauge
wardlet_dns_upstream_rtt_seconds{upstream="a\"b\\c\nd"} 0.012500
# HELP wardlet_query_log_dropped_total Query log events shed due to SQLite logger channel saturation.
# TYPE wardlet_query_log_dropped_total counter
wardlet_query_log_dropped_total 5
# HELP wardlet_live_feed_dropped_total Live stream records shed due to live feed queue saturation.
# TYPE wardlet_live_feed_dropped_total counter
wardlet_live_feed_dropped_total 6
# HELP wardlet_matcher_domains Total blocked domains loaded in gravity and exact deny rules.
# TYPE wardlet_matcher_domains gauge
wardlet_matcher_domains 7
# HELP wardlet_gravity_bloom_checks_total Total gravity lookups screened by the in-memory Bloom filter.
# TYPE wardlet_gravity_bloom_checks_total counter
wardlet_gravity_bloom_checks_total 9
# HELP wardlet_gravity_bloom_skips_total Gravity lookups answered negative by Bloom filter without hitting SQLite.
# TYPE wardlet_gravity_bloom_skips_total counter
wardlet_gravity_bloom_skips_total 8
# HELP wardlet_replica_sync_total Total successful policy syncs applied from Primary.
# TYPE wardlet_replica_sync_total counter
wardlet_replica_sync_total 3
# HELP wardlet_replica_sync_up Whether the last Primary sync succeeded (1=ok, 0=error).
# TYPE wardlet_replica_sync_up gauge
wardlet_replica_sync_up 0
# HELP wardlet_http_connections_refused_total HTTP connections closed at accept over the connection limits.
# TYPE wardlet_http_connections_refused_total counter
wardlet_http_connections_refused_total{listener="api",reason="per_address"} 768
wardlet_http_connections_refused_total{listener="doh",reason="total"} 2
# HELP wardlet_runtime_tasks Threads the daemon process runs.
# TYPE wardlet_runtime_tasks gauge
wardlet_runtime_tasks 12
# HELP wardlet_runtime_heap_alloc_bytes Bytes of heap memory allocated and still in use.
# TYPE wardlet_runtime_heap_alloc_bytes gauge
wardlet_runtime_heap_alloc_bytes 1024
)";
    EXPECT_EQ(MetricsText(in), want);
}

// An input with nothing set still yields the build information and the two runtime gauges.
TEST(Metrics, AbsentSourcesHaveNoLines) {
    const std::string text = MetricsText({});
    EXPECT_EQ(text.find("wardlet_dns_"), std::string::npos);
    EXPECT_EQ(text.find("wardlet_replica_"), std::string::npos);
    // The 1 is the default of MetricsInput::tasks. The line feed in the needle keeps a value such
    // as 12 from matching.
    EXPECT_NE(text.find("wardlet_runtime_tasks 1\n"), std::string::npos);
}

// A jemalloc that has allocated 5 MiB since its epoch moved.
std::vector<std::string> controlCalls;
// Answers 0 to any name other than the heap figure and leaves the caller's buffer alone.
int fakeJemalloc(const char* name, void* old, std::size_t* oldLen, void*, std::size_t) {
    controlCalls.emplace_back(name);
    if (std::string_view(name) != "stats.allocated") return 0;
    // Reports success but writes nothing, so HeapInUse would return its initial 0 and the test
    // would fail if the epoch were not moved directly before the read.
    if (controlCalls.size() < 2 || controlCalls[controlCalls.size() - 2] != "epoch") return 0;  // stale figure
    // A nonzero result makes HeapInUse fall back to mallinfo2, so a wrong length also misses the
    // expected figure.
    if (*oldLen != sizeof(std::size_t)) return 22;
    *static_cast<std::size_t*>(old) = 5u << 20;
    return 0;
}

// Covers the jemalloc path only; the fake is passed in, so the result doesn't depend on the
// allocator the test binary runs with.
TEST(Metrics, HeapBytesComeFromTheAllocatorInUse) {
    // The vector outlives a single run, and entries left from a repeated one would break the
    // comparison of calls below.
    controlCalls.clear();
    EXPECT_EQ(HeapInUse(&fakeJemalloc), 5u << 20);
    // Exactly two calls in this order: a further read or a swapped pair fails.
    EXPECT_EQ(controlCalls, (std::vector<std::string>{"epoch", "stats.allocated"}));
}

}  // namespace
}  // namespace wardlet::api
