#pragma once

// The DNS query engine.
//
// Public API (namespace wardlet::dns):
//   HandlerConfig              what a handler is built from: the Blocker (blocker.hpp), the
//                              Exchanger (exchanger.hpp), cache, worker pool, resolver
//                              sources, limits and hooks
//   Handler(config)            built once; nothing is set on it afterwards
//     ServeDNS(w, msg, info)   answers one query (see serve.hpp for the threading contract)
//     Close()                  closes the exchange, records what the query recorder
//                              holds (query_recorder.hpp), closes the worker pool
//     Resolvers()              the resolution strategy (resolution.hpp): the resolver
//                              state the control API and start-up code change
//     SnapshotMetrics()        counters, latency histogram, cache size, drops, RTTs
//
// Cache misses are looked up by the resolution strategy as coroutines on the executor
// of the query (a single-threaded listener loop), coalesced per question.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "dns/blocker.hpp"
#include "dns/cache.hpp"
#include "dns/cache_key.hpp"
#include "dns/exchanger.hpp"
#include "dns/flight.hpp"
#include "dns/labels.hpp"
#include "dns/query_recorder.hpp"
#include "dns/metrics.hpp"
#include "dns/rate_limiter.hpp"
#include "dns/resolution.hpp"
#include "dns/serve.hpp"
#include "dns/timers.hpp"
#include "dns/upstream_slots.hpp"
#include "dns/worker_pool.hpp"
#include "model/query.hpp"

namespace wardlet::dns {

// What the handler is built from. The references must outlive it.
struct HandlerConfig {
    Blocker& Matcher;
    Exchanger& Exchange;
    dns::Cache& Cache;
    dns::WorkerPool& WorkerPool;  // runs cache writes; Close() closes it
    const base::Clock& Clock = base::systemClock();  // Cache's too: a hit is aged at the receipt
    const dns::Timers& Timers = dns::steadyTimers();  // hedge pacing and round-trip times
    std::vector<std::string> Upstreams;  // the list in force at start
    std::function<std::vector<std::string>()> SystemDNS;
    std::function<std::vector<std::string>(std::string_view domain)> DomainDNS;
    std::function<bool(std::string_view domain, std::string_view qtype, std::string_view client)> SyncThreatCheck;
    dns::RateLimiter* RateLimiter = nullptr;
    int MaxUpstreamInflight = 1024;
    int SlowMs = 150;
    QueryHook OnQuery;  // the recorded queries, in batches (query_recorder.hpp)
    // Sees each recorded query with its via label as it is recorded (diagnostics
    // and tests); runs on the answering thread, so it must be quick.
    std::function<void(const model::Query&, const std::string& via)> OnRecord;
};

class Handler final : public QueryHandler {
public:
    explicit Handler(HandlerConfig config);
    ~Handler() override;

    void ServeDNS(ResponseWriter& w, std::span<const std::uint8_t> msg, const wire::Info& info) override;
    void Close() override;

    Resolution& Resolvers() { return resolution_; }
    MetricsSnapshot SnapshotMetrics();

    std::uint64_t upstreamRejected() const { return upRejected_.load(std::memory_order_relaxed); }
    std::size_t refreshesRunning();

private:
    struct Recording;

    boost::asio::awaitable<void> serveCaptive(std::unique_ptr<ResponseWriter> w, wire::Bytes req, wire::Info info,
                                              std::shared_ptr<Recording> rec);
    boost::asio::awaitable<void> serveRemote(std::unique_ptr<ResponseWriter> w, wire::Bytes req, wire::Info info,
                                             std::vector<std::string> domain);
    boost::asio::awaitable<void> serveLookup(std::unique_ptr<ResponseWriter> w, wire::Bytes req, wire::Info info,
                                             std::string cacheKey, std::vector<std::string> domain,
                                             std::shared_ptr<Recording> rec);
    boost::asio::awaitable<void> refresh(std::string key, wire::Bytes req, UpstreamSlots::Slot slot);
    // A led lookup, holding an upstream slot in slot while it runs; none is
    // rejected after a wait for one.
    boost::asio::awaitable<ResolveResult> lookup(UpstreamSlots::Slot& slot, const wire::Bytes& req,
                                                 const std::vector<std::string>& domain);
    boost::asio::awaitable<ResolveResult> lookupOnceFree(UpstreamSlots::Slot& slot, const wire::Bytes& req,
                                                         const std::vector<std::string>& domain);
    void refreshAsync(ResponseWriter& w, std::string_view key, std::span<const std::uint8_t> req,
                      const wire::Info& info);

    void reply(ResponseWriter& w, const wire::Info& req, wire::Bytes& resp);
    // The same for a reply already parsed into info (changed here as resp is).
    void reply(ResponseWriter& w, const wire::Info& req, wire::Bytes& resp, wire::Info& info);
    void errorReply(ResponseWriter& w, const wire::Info& req, std::uint8_t rcode);
    // Times the query and hands its record to the recorder; rec is spent afterwards.
    void finish(Recording& rec);
    void enqueueJob(std::unique_ptr<Job> job);
    std::vector<std::string> domainList(std::string_view workingName);

    HandlerConfig config_;  // its Upstreams are moved out into resolution_
    Resolution resolution_;
    UpstreamSlots slots_;
    std::atomic<std::uint64_t> upRejected_{0};
    Metrics metrics_;

    base::Guarded<std::unordered_set<std::string>> inflight_;  // keys whose background refresh runs
    FlightGroup<ResolveResult> flight_;
    QueryRecorder recorder_;  // last: closed before the members its hook may reach
};

}  // namespace wardlet::dns
