#pragma once

// The resolution strategy: which resolvers a lookup asks, in what order and how
// fast, and what it keeps of their replies.
//
// Public API (namespace wardlet::dns):
//   Resolution(config)           built once over the exchange, clock, timers, the
//                                upstream list in force at start and the system
//                                resolvers' source
//     resolveWith(req, domain)   the chain: per-domain resolvers, the captive-fallback
//                                window, hedged upstreams, then the system resolvers
//     resolveCaptive(req)        a captive portal's working name: system resolvers first
//     resolveRemote(req, domain) the remote resolver (skipped 10 s after a failure)
//                                between the per-domain resolvers and the chain
//     GetUpstreams / SetUpstreams / GetSystemDNS / SetRemoteDNS / GetRemoteDNS /
//     RemoteOn / ClearSystemDown the resolver state the control API changes
//     RTTs()                     smoothed round-trip time per resolver asked
//
// Lookups run as coroutines on the executor of the query (a single-threaded listener
// loop): asks are separate tasks reporting into a per-lookup queue, so late results
// never block and are dropped. The upstream list is parsed once into Upstream values
// when it is set; a lookup takes the list in force from its thread's own copy,
// refreshed when the list changes, without a lock or a reference count shared
// with other threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "dns/exchanger.hpp"
#include "dns/labels.hpp"
#include "dns/metrics.hpp"
#include "dns/timers.hpp"
#include "dns/upstream.hpp"
#include "dns/wire_message.hpp"

namespace wardlet::dns {

// The value of one coalesced lookup.
struct ResolveResult {
    std::optional<wire::Bytes> resp;
    std::string up;  // label of the resolver that answered
    bool noCache = false;
    std::string asked;  // with no reply: label of the resolver asked last, if any
};

// A reply and the label of whoever gave it.
struct Answer {
    std::optional<wire::Bytes> resp;
    std::string label;
    std::string asked;  // with no reply: label of the resolver asked last, if any
};

// Whether resolvers marked down are left out of a round of asks.
enum class DownMarks { Honour, Ignore };

// Whether a SERVFAIL reply ends an ask as a failure (the next resolver is asked) or
// as its reply.
enum class ServFailIs { Failure, Reply };

// One round of hedged asks over a list of resolvers.
struct AskRound {
    enum class Failed { Kept, MarkedDown };  // what a failed ask does to its resolver
    enum class Winner { FirstReply, FirstAnswer };  // FirstAnswer: a reply without answers is kept as fallback
    Source source = Source::Upstream;  // labels the answer
    std::chrono::nanoseconds pace{};   // from one ask's start to the next, while none replied
    std::chrono::nanoseconds perAsk{};  // time-out of each ask
    Failed failed = Failed::Kept;
    Winner winner = Winner::FirstAnswer;
};

class Resolution {
public:
    // The references must outlive it.
    struct Config {
        Exchanger& Exchange;
        const base::Clock& Clock = base::systemClock();
        const dns::Timers& Timers = dns::steadyTimers();  // hedge pacing and round-trip times
        std::vector<std::string> Upstreams;  // canonical; the list in force at start
        std::function<std::vector<std::string>()> SystemDNS;
    };
    using UpstreamList = std::shared_ptr<const std::vector<Upstream>>;

    explicit Resolution(Config config);
    Resolution(const Resolution&) = delete;
    Resolution& operator=(const Resolution&) = delete;

    boost::asio::awaitable<ResolveResult> resolveWith(const wire::Bytes& req, const std::vector<std::string>& domain);
    boost::asio::awaitable<Answer> resolveCaptive(const wire::Bytes& req);
    // none: nobody answered (the client gets SERVFAIL).
    boost::asio::awaitable<std::optional<wire::Bytes>> resolveRemote(const wire::Bytes& req,
                                                                     const std::vector<std::string>& domain);
    boost::asio::awaitable<Answer> resolveServers(const wire::Bytes& req, const std::vector<std::string>& list,
                                                  Source source, std::chrono::nanoseconds perAsk, DownMarks down);
    boost::asio::awaitable<Answer> forward(const wire::Bytes& req);
    boost::asio::awaitable<Result<wire::Bytes>> askTimeout(const wire::Bytes& req, const Upstream& to,
                                                           std::chrono::nanoseconds timeout, ServFailIs servFail);

    std::chrono::nanoseconds hedgeDelay() const;
    void noteRTT(std::string_view address, std::int64_t ns);
    std::int64_t getRTT(std::string_view address) const;
    bool systemSkipped(std::string_view address) const;
    bool inCaptiveFallback() const;

    std::vector<std::string> GetUpstreams() const;
    // The list must be canonical (NormalizeUpstreams); the round-trip times of
    // resolvers not on it are forgotten.
    void SetUpstreams(std::vector<std::string> list);
    std::vector<std::string> GetSystemDNS() const;
    // Blank turns forwarding to the remote resolver off.
    void SetRemoteDNS(std::string_view target);
    std::string GetRemoteDNS() const;
    // Read on every query without a lock.
    bool RemoteOn() const { return remoteOn_.load(std::memory_order_acquire); }
    void ClearSystemDown();
    std::vector<UpstreamRTTMetric> RTTs() const;  // sorted by address

private:
    struct Race;
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    // The upstream list in force and the round-trip cell of each, by index;
    // replaced whole when the list is set.
    struct Upstreams {
        std::vector<Upstream> list;
        std::vector<std::shared_ptr<std::atomic<std::int64_t>>> rtt;
    };
    // This thread's copy of the upstreams in force, valid until its next call.
    const std::shared_ptr<const Upstreams>& current() const;
    UpstreamList upstreams() const;
    // The round-trip cell of an address on the list in force, if it is on it.
    std::atomic<std::int64_t>* upstreamRTT(std::string_view address) const;
    // Twice the first resolver's round-trip time, within 250-500 ms.
    std::chrono::nanoseconds hedgeDelay(const std::vector<Upstream>& list) const;
    boost::asio::awaitable<Answer> stagger(const wire::Bytes& req, UpstreamList addrs, AskRound round);
    // What an ask's reply counts as: the reply, its round-trip time since asked
    // noted, or a failure (an unreadable reply, or a SERVFAIL counted as one).
    Result<wire::Bytes> judged(Result<wire::Bytes> r, const Upstream& to, Timers::time_point asked,
                               ServFailIs servFail);
    void markSystemDown(const std::string& address);
    void markRemoteDown();
    bool remoteSkipped() const;

    Config config_;  // its Upstreams are parsed into upstreams_

    mutable std::shared_mutex mu_;  // guards upstreams_, upstreamsGen_'s changes and sysDown_
    std::shared_ptr<const Upstreams> upstreams_;
    // Drawn from a process-wide count at each change, so a thread's copy can
    // never be taken for another instance's.
    std::atomic<std::uint64_t> upstreamsGen_{0};
    std::unordered_map<std::string, base::Clock::time_point, StringHash, std::equal_to<>> sysDown_;
    mutable std::shared_mutex rttMu_;
    std::unordered_map<std::string, std::shared_ptr<std::atomic<std::int64_t>>, StringHash, std::equal_to<>> rtt_;

    // The remote resolver as it was set, and parsed (none: not a resolver address,
    // so every ask of it fails).
    struct Remote {
        std::string text;
        std::optional<Upstream> target;
    };
    std::atomic<bool> remoteOn_{false};
    base::Guarded<Remote> remote_;
    std::atomic<std::int64_t> remoteDownNs_{0};
    std::atomic<std::int64_t> captiveUntilNs_{0};
};

}  // namespace wardlet::dns
