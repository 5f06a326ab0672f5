/*
 * Renders the daemon's counters as Prometheus text and serves them over HTTP. The handler checks
 * the bearer token, copies figures from the DNS handler, hub, matcher, gravity store and syncer
 * into a MetricsInput, and adds this process's thread count and heap use. MetricsText then turns
 * that struct into the page without reading any live source, so its output depends on the input
 * and the build's version. Sources that are not configured stay unset in the struct, and their
 * families are left out instead of being shown as zero.
 */
#include "api/metrics.hpp"

#include <dlfcn.h>
#include <malloc.h>

#include <fstream>

#include <fmt/format.h>

#include "api/answer.hpp"
#include "api/auth.hpp"
#include "api/replica.hpp"
#include "api/server.hpp"
#include "base/version.hpp"
#include "blocklist/matcher.hpp"
#include "dns/handler.hpp"
#include "store/gravity.hpp"

namespace wardlet::api {
namespace {

// Writes the HELP and TYPE lines, which have to come before the family's samples. The help text
// goes out unescaped, so it must stay free of backslashes and line feeds.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// For samples without labels and with unsigned values; labelled, signed or fractional ones are
// formatted where they are needed.
void sample(std::string& out, std::string_view name, std::uint64_t v) {
    fmt::format_to(std::back_inserter(out), "{} {}\n", name, v);
}

}  // namespace

// Goes through the input once, so a backslash added here is not escaped again: a"b becomes a\"b.
// Other bytes pass unchanged.
std::string EscapeLabel(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string MetricsText(const MetricsInput& in) {
    std::string out;
    out.reserve(4096);
    // Appends to the same string as family and sample do, so their lines keep call order; it
    // refers to the string itself and survives a reallocation.
    auto it = std::back_inserter(out);
    family(out, "wardlet_info", "gauge", "Wardlet daemon build information.");
    fmt::format_to(it, "wardlet_info{{version=\"{}\"}} 1\n", EscapeLabel(base::kVersion));
    if (in.dns) {
        const auto& s = *in.dns;
        family(out, "wardlet_dns_queries_total", "counter", "Total DNS queries handled by outcome.");
        // The array order is the line order on the page. The names are literals with nothing to
        // escape, so they skip EscapeLabel.
        const std::pair<const char*, std::uint64_t> results[] = {
            {"allowed", s.Allowed},   {"blocked", s.Blocked},         {"cached", s.Cached},
            {"coalesced", s.Coalesced}, {"servfail", s.ServFail},     {"rate_limited", s.RateLimited},
            {"upstream", s.UpstreamForwarded}};
        for (const auto& [name, v] : results) fmt::format_to(it, "wardlet_dns_queries_total{{result=\"{}\"}} {}\n", name, v);
        family(out, "wardlet_dns_query_duration_seconds", "histogram", "DNS query handling latency in seconds.");
        // Bucket counts are printed as they come, so they must already be cumulative. The shorter
        // vector ends the loop: with 8 bounds and 9 counts the ninth is not printed here, and the
        // +Inf line takes Count instead.
        for (std::size_t i = 0; i < s.BucketBounds.size() && i < s.BucketCounts.size(); ++i)
            fmt::format_to(it, "wardlet_dns_query_duration_seconds_bucket{{le=\"{}\"}} {}\n", s.BucketBounds[i],
                           s.BucketCounts[i]);
        fmt::format_to(it, "wardlet_dns_query_duration_seconds_bucket{{le=\"+Inf\"}} {}\n", s.Count);
        fmt::format_to(it, "wardlet_dns_query_duration_seconds_sum {:.9f}\n", s.SumSeconds);
        fmt::format_to(it, "wardlet_dns_query_duration_seconds_count {}\n", s.Count);
        family(out, "wardlet_dns_cache_entries", "gauge", "Current number of entries in the sharded DNS cache.");
        fmt::format_to(it, "wardlet_dns_cache_entries {}\n", s.CacheEntries);
        family(out, "wardlet_dns_cache_hit_ratio", "gauge", "Ratio of allowed queries served from DNS cache.");
        // Without the zero check an idle daemon would report 0/0, which is NaN. The casts keep the
        // fraction: 1 cached of 4 allowed gives 0.250000.
        const double ratio = s.Allowed == 0 ? 0.0 : double(s.Cached) / double(s.Allowed);
        fmt::format_to(it, "wardlet_dns_cache_hit_ratio {:.6f}\n", ratio);
        family(out, "wardlet_dns_worker_pool_dropped_total", "counter",
               "Async post-query worker pool jobs dropped due to saturation.");
        sample(out, "wardlet_dns_worker_pool_dropped_total", s.WorkerDropped);
        family(out, "wardlet_dns_rate_limited_total", "counter", "DNS queries rejected by per-client rate limiter.");
        // Reads RateLimitDropped, a different field from the RateLimited behind
        // result="rate_limited" above.
        sample(out, "wardlet_dns_rate_limited_total", s.RateLimitDropped);
        family(out, "wardlet_dns_upstream_rejected_total", "counter",
               "Upstream lookups rejected due to max inflight cap.");
        sample(out, "wardlet_dns_upstream_rejected_total", s.UpstreamRejected);
        // With no upstream measured yet, the header is dropped along with the samples.
        if (!s.UpstreamRTT.empty()) {
            family(out, "wardlet_dns_upstream_rtt_seconds", "gauge", "Smoothed EWMA upstream resolver RTT in seconds.");
            for (const auto& r : s.UpstreamRTT)
                fmt::format_to(it, "wardlet_dns_upstream_rtt_seconds{{upstream=\"{}\"}} {:.6f}\n",
                               EscapeLabel(r.Upstream), r.Seconds);
        }
    }
    // Tests whether a value is present, not whether it is above zero: a count of 0 is still
    // printed.
    if (in.logDropped) {
        family(out, "wardlet_query_log_dropped_total", "counter",
               "Query log events shed due to SQLite logger channel saturation.");
        sample(out, "wardlet_query_log_dropped_total", *in.logDropped);
    }
    if (in.liveDropped) {
        family(out, "wardlet_live_feed_dropped_total", "counter",
               "Live stream records shed due to live feed queue saturation.");
        sample(out, "wardlet_live_feed_dropped_total", *in.liveDropped);
    }
    if (in.matcherDomains) {
        family(out, "wardlet_matcher_domains", "gauge", "Total blocked domains loaded in gravity and exact deny rules.");
        // Formatted directly because the count is signed and sample takes an unsigned value.
        fmt::format_to(it, "wardlet_matcher_domains {}\n", *in.matcherDomains);
    }
    if (in.bloom) {
        family(out, "wardlet_gravity_bloom_checks_total", "counter",
               "Total gravity lookups screened by the in-memory Bloom filter.");
        sample(out, "wardlet_gravity_bloom_checks_total", in.bloom->first);
        family(out, "wardlet_gravity_bloom_skips_total", "counter",
               "Gravity lookups answered negative by Bloom filter without hitting SQLite.");
        sample(out, "wardlet_gravity_bloom_skips_total", in.bloom->second);
    }
    if (in.replica) {
        family(out, "wardlet_replica_sync_total", "counter", "Total successful policy syncs applied from Primary.");
        sample(out, "wardlet_replica_sync_total", in.replica->syncs);
        family(out, "wardlet_replica_sync_up", "gauge", "Whether the last Primary sync succeeded (1=ok, 0=error).");
        sample(out, "wardlet_replica_sync_up", in.replica->up ? 1 : 0);
    }
    if (!in.refused.empty()) {
        family(out, "wardlet_http_connections_refused_total", "counter",
               "HTTP connections closed at accept over the connection limits.");
        // Nothing is merged here, so each listener and reason pair should occur once in the input;
        // a repeat would print the same series twice.
        for (const auto& r : in.refused)
            fmt::format_to(it, "wardlet_http_connections_refused_total{{listener=\"{}\",reason=\"{}\"}} {}\n",
                           EscapeLabel(r.listener), EscapeLabel(r.reason), r.count);
    }
    family(out, "wardlet_runtime_tasks", "gauge", "Threads the daemon process runs.");
    // A running process has at least one thread, so a count of 0 is shown as 1.
    sample(out, "wardlet_runtime_tasks", std::max<std::uint64_t>(in.tasks, 1));
    family(out, "wardlet_runtime_heap_alloc_bytes", "gauge", "Bytes of heap memory allocated and still in use.");
    sample(out, "wardlet_runtime_heap_alloc_bytes", in.heapBytes);
    return out;
}

// Scans the kernel's status file for the thread count; if the file can't be opened or has no such
// line, the answer is 1.
std::uint64_t RuntimeTasks() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The prefix is 8 characters long, and strtoull skips the blanks after it: "Threads:", a
        // tab and "12" give 12.
        if (line.starts_with("Threads:")) return std::strtoull(line.c_str() + 8, nullptr, 10);
    }
    return 1;
}

// Null when no loaded object exports mallctl. The static makes the lookup run once, and later
// calls reuse its result, null included.
MallocControl JemallocControl() {
    // Looked up, not linked: only the daemon's own binary carries jemalloc.
    static const auto control = reinterpret_cast<MallocControl>(dlsym(RTLD_DEFAULT, "mallctl"));
    return control;
}

// Takes the control call as a parameter so that a test can pass its own. A null control, or a
// failed read of the figure, falls through to glibc's numbers.
std::uint64_t HeapInUse(MallocControl control) {
    if (control) {
        // jemalloc's figures are as of the last epoch: move it on first.
        std::uint64_t epoch = 1;
        // mallctl checks the length against the size of the value it returns, so len is set anew
        // before each read.
        std::size_t len = sizeof epoch;
        (void)control("epoch", &epoch, &len, &epoch, len);
        std::size_t allocated = 0;
        len = sizeof allocated;
        if (control("stats.allocated", &allocated, &len, nullptr, 0) == 0) return allocated;
    }
    // glibc's arenas; under jemalloc they hold next to nothing.
    struct mallinfo2 mi = mallinfo2();
    // Adds the bytes in use inside the arenas to those in blocks mapped separately, which the
    // first figure leaves out.
    return mi.uordblks + mi.hblkhd;
}

std::uint64_t HeapInUse() { return HeapInUse(JemallocControl()); }

// Gathers everything first and renders last. Each pointer or callback that may be unset is tested
// before use, and an unset one leaves its field empty.
net::Response Server::metrics(const Call& c) {
    // The page is open when no token is set or the configuration makes it public. Otherwise the
    // API token or the sync token admits the caller; the sync token is compared only if it is not
    // empty.
    if (auth_.HasToken() && !c_.MetricsPublic) {
        const std::string_view h = BearerToken(c.req.headers);
        const bool ok = TokensEqual(h, auth_.Token()) || (!auth_.SyncToken().empty() && TokensEqual(h, auth_.SyncToken()));
        if (!ok) return Fail(401, "unauthorized");
    }
    MetricsInput in;
    if (c_.DNS) in.dns = c_.DNS->SnapshotMetrics();
    if (c_.LogDropped) in.logDropped = c_.LogDropped();
    in.liveDropped = c_.Hub.Dropped();
    in.matcherDomains = c_.Matcher.Size();
    if (c_.Gravity) {
        auto b = c_.Gravity->BloomStats();
        in.bloom = {b.checks, b.skips};
    }
    if (c_.Syncer) {
        auto s = c_.Syncer->Status();
        // The up gauge is derived from the absence of error text in the syncer's status.
        in.replica = MetricsInput::Replica{s.SyncCount, s.LastError.empty()};
    }
    if (c_.ConnectionsRefused) in.refused = c_.ConnectionsRefused();
    in.tasks = RuntimeTasks();
    in.heapBytes = HeapInUse();
    net::Response r{.status = 200};
    r.headers.Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    r.headers.Set("Cache-Control", "no-store");
    r.body = MetricsText(in);
    return r;
}

}  // namespace wardlet::api
