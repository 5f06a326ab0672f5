#include "dns/handler.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "dns/special_names.hpp"
#include "dns/wire_build.hpp"
#include "model/norm_ip.hpp"

namespace wardlet::dns {

namespace asio = boost::asio;
using namespace std::chrono;

// One recorded query: armed once the query counts, finished once on its way out.
struct Handler::Recording {
    model::Query q;
    std::string via;
    steady_clock::time_point start;
};

namespace {

constexpr nanoseconds kSlotWait = milliseconds(250);

// Dotted-quad text of an IPv4 address; at most 15 characters, so the string needs
// no heap (the generic text path goes through sprintf and a parse round trip).
std::string ipv4Text(const asio::ip::address_v4& a) {
    std::string s;
    for (std::uint8_t b : a.to_bytes()) {
        if (!s.empty()) s += '.';
        if (b >= 100) s += static_cast<char>('0' + b / 100);
        if (b >= 10) s += static_cast<char>('0' + b / 10 % 10);
        s += static_cast<char>('0' + b % 10);
    }
    return s;
}

std::string clientIP(const ResponseWriter& w) {
    if (std::string_view name = w.RemoteName(); !name.empty()) return std::string(name);
    const asio::ip::address& addr = w.RemoteIP();
    if (addr.is_v4()) return ipv4Text(addr.to_v4());
    std::string ip = addr.to_string();
    std::string norm = model::NormIP(ip);
    return norm.empty() ? ip : norm;
}

std::string joined(const std::vector<std::string>& list) {
    std::string s;
    for (const auto& a : list) {
        if (!s.empty()) s += ',';
        s += a;
    }
    return s;
}

// The reply buffer of the answering thread, reused so fast answers allocate nothing.
wire::Bytes& scratch() {
    thread_local wire::Bytes buf;
    return buf;
}

}  // namespace

Handler::Handler(HandlerConfig config)
    : config_(std::move(config)),
      resolution_({.Exchange = config_.Exchange,
                   .Clock = config_.Clock,
                   .Timers = config_.Timers,
                   .Upstreams = std::move(config_.Upstreams),
                   .SystemDNS = config_.SystemDNS}),
      slots_(config_.MaxUpstreamInflight, config_.Timers),
      recorder_({.SlowMs = config_.SlowMs, .OnQuery = config_.OnQuery, .Clock = config_.Clock}) {}

Handler::~Handler() = default;

void Handler::Close() {
    config_.Exchange.Close();
    // Records what the answering threads still hold, then runs the queued
    // jobs; closing again returns at once.
    recorder_.Close();
    config_.WorkerPool.Close();
}

void Handler::enqueueJob(std::unique_ptr<Job> job) { config_.WorkerPool.Submit(std::move(job)); }

void Handler::reply(ResponseWriter& w, const wire::Info& req, wire::Bytes& resp) {
    wire::Info info;
    if (wire::parse(resp, info) != wire::WireError::kOk) {
        // Never relay what we cannot read (it could not be truncated either).
        errorReply(w, req, wire::rcode::ServFail);
        return;
    }
    reply(w, req, resp, info);
}

void Handler::reply(ResponseWriter& w, const wire::Info& req, wire::Bytes& resp, wire::Info& info) {
    // A client that sent no OPT record must not get one back, and one that did
    // always gets one, whatever the answer came with: a cached answer may
    // have been led by a client without EDNS. Only a message already at the
    // size limit has no room for it.
    if (!req.opt.present && info.opt.present) wire::stripOpt(resp, info);
    if (req.opt.present && !info.opt.present) {
        // The record goes at the very end, so bytes an upstream left past its last
        // record go first; after them it would be read as garbage.
        resp.resize(info.end);
        (void)wire::addOpt(resp, wire::kOwnUDPSize, req.opt.doBit);
    }
    if (w.IsUDP()) wire::truncateTo(resp, wire::udpLimit(req));
    w.WriteMsg(resp);
}

void Handler::errorReply(ResponseWriter& w, const wire::Info& req, std::uint8_t rcode) {
    wire::Bytes& out = scratch();
    wire::buildErrorReply(req, rcode, out);
    w.WriteMsg(out);
}

void Handler::finish(Recording& rec) {
    auto elapsed = steady_clock::now() - rec.start;
    auto ns = duration_cast<nanoseconds>(elapsed).count();
    metrics_.ObserveDuration(ns);
    rec.q.Millis = static_cast<double>(duration_cast<microseconds>(elapsed).count()) / 1000.0;
    if (config_.OnRecord) config_.OnRecord(rec.q, rec.via);
    // The recording ends here: its record moves into this thread's batch.
    recorder_.Add(std::move(rec.q), std::move(rec.via));
}

std::vector<std::string> Handler::domainList(std::string_view workingName) {
    if (!config_.DomainDNS) return {};
    return config_.DomainDNS(workingName);
}

void Handler::ServeDNS(ResponseWriter& w, std::span<const std::uint8_t> msg, const wire::Info& info) {
    const auto start = steady_clock::now();
    const auto startTime = config_.Clock.Now();
    if (info.header.qdcount != 1 || !info.hasQuestion) {
        errorReply(w, info, wire::rcode::FormErr);
        return;
    }
    const CacheKey key(info);
    const std::string_view name = key.name();
    // On the answering thread's stack: only a query that waits for a lookup
    // moves its recording to the heap.
    auto newRecording = [&](std::string client) {
        Recording rec;
        rec.start = start;
        rec.q.Time = startTime;
        rec.q.Domain = std::string(name);
        rec.q.QType = std::string(wire::TypeName(info.question.type));
        rec.q.Client = std::move(client);
        return rec;
    };

    if (isCaptiveWorkingName(name)) {
        auto rec = std::make_shared<Recording>(newRecording(clientIP(w)));
        asio::co_spawn(w.Executor(), serveCaptive(w.Detach(), wire::Bytes(msg.begin(), msg.end()), info, rec),
                       asio::detached);
        return;
    }

    if (resolution_.RemoteOn()) {
        asio::co_spawn(w.Executor(), serveRemote(w.Detach(), wire::Bytes(msg.begin(), msg.end()), info, domainList(name)),
                       asio::detached);
        return;
    }

    std::string client = clientIP(w);
    if (config_.RateLimiter && !config_.RateLimiter->Allow(client)) {
        metrics_.Inc(Metrics::RateLimited);
        metrics_.ObserveDuration(duration_cast<nanoseconds>(steady_clock::now() - start).count());
        errorReply(w, info, wire::rcode::Refused);
        return;
    }

    auto rec = newRecording(std::move(client));
    auto blocked = [&](Via via, bool sinkhole) {
        metrics_.Inc(Metrics::Blocked);
        rec.q.Blocked = true;
        rec.via = viaLabel(via);
        wire::Bytes& out = scratch();
        if (sinkhole) {
            wire::buildSinkhole(info, out);
            w.WriteMsg(out);
        } else {
            wire::buildErrorReply(info, wire::rcode::NXDomain, out);
            w.WriteMsg(out);
        }
        finish(rec);
    };
    if (isCanaryName(name)) return blocked(Via::Canary, false);
    if (config_.Matcher.Check(name, rec.q.Client)) return blocked(Via::Blocked, true);
    if (config_.SyncThreatCheck && config_.SyncThreatCheck(name, rec.q.QType, rec.q.Client)) return blocked(Via::AiThreat, true);

    std::vector<std::string> domain = domainList(name);

    wire::Bytes& hit = scratch();
    wire::Info hitInfo;
    dns::Cache::State state = config_.Cache.Get(key.view(), startTime, hit, &hitInfo);
    if (state != dns::Cache::State::Miss) {
        metrics_.Inc(Metrics::Cached);
        metrics_.Inc(Metrics::Allowed);
        rec.q.Cached = true;
        rec.via = viaLabel(Via::Cache);
        wire::setID(hit, info.header.id);
        // The client's own letter case, as led and coalesced answers carry it.
        wire::matchQuestionCase(hit, hitInfo, info.question.name);
        if (state != dns::Cache::State::Fresh) {
            rec.via = viaLabel(Via::CacheRefreshing);
            refreshAsync(w, key.view(), msg, info);
        }
        reply(w, info, hit, hitInfo);
        finish(rec);
        return;
    }

    asio::co_spawn(w.Executor(),
                   serveLookup(w.Detach(), wire::Bytes(msg.begin(), msg.end()), info, std::string(key.view()),
                               std::move(domain), std::make_shared<Recording>(std::move(rec))),
                   asio::detached);
}

asio::awaitable<void> Handler::serveCaptive(std::unique_ptr<ResponseWriter> w, wire::Bytes req, wire::Info info,
                                            std::shared_ptr<Recording> rec) {
    Answer a = co_await resolution_.resolveCaptive(req);
    rec->q.Upstream = a.label;
    rec->via = viaLabel(Via::Captive, a.resp ? a.label : a.asked);
    if (a.resp) {
        metrics_.Inc(Metrics::Allowed);
        metrics_.Inc(Metrics::UpstreamForwarded);
        wire::setID(*a.resp, info.header.id);
        reply(*w, info, *a.resp);
    } else {
        metrics_.Inc(Metrics::ServFail);
        errorReply(*w, info, wire::rcode::ServFail);
    }
    finish(*rec);
}

asio::awaitable<void> Handler::serveRemote(std::unique_ptr<ResponseWriter> w, wire::Bytes req, wire::Info info,
                                           std::vector<std::string> domain) {
    std::optional<wire::Bytes> resp = co_await resolution_.resolveRemote(req, domain);
    if (resp) {
        wire::setID(*resp, info.header.id);
        reply(*w, info, *resp);
    } else {
        errorReply(*w, info, wire::rcode::ServFail);
    }
}

asio::awaitable<void> Handler::serveLookup(std::unique_ptr<ResponseWriter> w, wire::Bytes req, wire::Info info,
                                           std::string cacheKey, std::vector<std::string> domain,
                                           std::shared_ptr<Recording> rec) {
    std::string flightKey = cacheKey;
    if (!domain.empty()) flightKey += "|d:" + joined(domain);
    UpstreamSlots::Slot slot;  // the leader's, for the length of its lookup
    auto [val, shared] = co_await flight_.Do(std::move(flightKey), [&] { return lookup(slot, req, domain); });
    slot = {};
    rec->q.Upstream = val->up;
    if (!val->resp) {
        // The stored record names no upstream; the slow-query line names the one that failed.
        rec->via = viaLabel(Via::Upstream, val->asked);
        metrics_.Inc(Metrics::ServFail);
        errorReply(*w, info, wire::rcode::ServFail);
        finish(*rec);
        co_return;
    }
    rec->via = viaLabel(Via::Upstream, val->up);
    metrics_.Inc(Metrics::Allowed);
    // The lookup's answer is shared by the whole group: change only a private copy.
    wire::Bytes copy = *val->resp;
    wire::setID(copy, info.header.id);
    wire::Info ci;
    const bool readable = wire::parse(copy, ci) == wire::WireError::kOk;
    if (readable) wire::matchQuestionCase(copy, ci, info.question.name);
    // Also the parse of the shared answer, which differs from the copy only in its
    // ID and letter case: the cache write need not read the answer again.
    const wire::Info parsed = ci;
    if (shared) {
        metrics_.Inc(Metrics::Coalesced);
        rec->via = viaLabel(Via::Coalesced, val->up);
    } else {
        metrics_.Inc(Metrics::UpstreamForwarded);
    }
    // Never relay what we cannot read (it could not be truncated either).
    if (readable) reply(*w, info, copy, ci);
    else errorReply(*w, info, wire::rcode::ServFail);
    // What cannot be read is not stored either.
    if (readable && !shared && !val->noCache)
        enqueueJob(std::make_unique<CacheWriteJob>(&config_.Cache, std::move(cacheKey), *val->resp, parsed));
    finish(*rec);
}

// Not a coroutine itself: a free slot is taken, and the lookup run, without a
// frame of its own.
asio::awaitable<ResolveResult> Handler::lookup(UpstreamSlots::Slot& slot, const wire::Bytes& req,
                                               const std::vector<std::string>& domain) {
    slot = slots_.TryAcquire();
    if (slot) return resolution_.resolveWith(req, domain);
    return lookupOnceFree(slot, req, domain);
}

asio::awaitable<ResolveResult> Handler::lookupOnceFree(UpstreamSlots::Slot& slot, const wire::Bytes& req,
                                                       const std::vector<std::string>& domain) {
    slot = co_await slots_.Acquire(kSlotWait);
    if (!slot) {
        upRejected_.fetch_add(1, std::memory_order_relaxed);
        co_return ResolveResult{};
    }
    co_return co_await resolution_.resolveWith(req, domain);
}

void Handler::refreshAsync(ResponseWriter& w, std::string_view key, std::span<const std::uint8_t> req,
                           const wire::Info&) {
    {
        if (!inflight_.lock()->emplace(key).second) return;  // one refresh per key at a time
    }
    // Refreshes share the upstream slots; with none free the refresh is skipped, so a
    // burst of near-expiry hits cannot start unbounded lookups.
    UpstreamSlots::Slot slot = slots_.TryAcquire();
    if (!slot) {
        inflight_.lock()->erase(std::string(key));
        return;
    }
    asio::co_spawn(w.Executor(), refresh(std::string(key), wire::Bytes(req.begin(), req.end()), std::move(slot)),
                   asio::detached);
}

// slot is held, not used: it is given back when the refresh ends.
asio::awaitable<void> Handler::refresh(std::string key, wire::Bytes req, [[maybe_unused]] UpstreamSlots::Slot slot) {
    struct Done {
        Handler* h;
        const std::string& key;
        ~Done() { h->inflight_.lock()->erase(key); }
    } done{this, key};
    wire::Info info;
    std::vector<std::string> domain;
    if (wire::parse(req, info) == wire::WireError::kOk && info.hasQuestion)
        domain = domainList(wire::workingName(info.question.name));
    ResolveResult rr = co_await resolution_.resolveWith(req, domain);
    if (rr.resp && !rr.noCache) enqueueJob(std::make_unique<CacheWriteJob>(&config_.Cache, key, std::move(*rr.resp)));
}

std::size_t Handler::refreshesRunning() {
    return inflight_.lock()->size();
}

MetricsSnapshot Handler::SnapshotMetrics() {
    MetricsSnapshot s;
    metrics_.Fill(s);
    s.CacheEntries = static_cast<std::int64_t>(config_.Cache.Len());
    // Records lost to a full recorder queue are what dropped log jobs were.
    s.WorkerDropped = config_.WorkerPool.Dropped() + recorder_.Dropped();
    s.RateLimitDropped = config_.RateLimiter ? config_.RateLimiter->Dropped() : 0;
    s.UpstreamRejected = upstreamRejected();
    s.UpstreamRTT = resolution_.RTTs();
    return s;
}

}  // namespace wardlet::dns
