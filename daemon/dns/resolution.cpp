// The resolution chain of the handler: per-domain resolvers, the captive fallback
// window, hedged upstreams, then the system resolvers; down marks and round-trip times.

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/strings.hpp"
#include "dns/handler.hpp"

namespace wardlet::dns {

namespace asio = boost::asio;
using namespace std::chrono;

namespace {

constexpr nanoseconds kPace = milliseconds(100);
constexpr nanoseconds kUpstreamAsk = seconds(2);
constexpr nanoseconds kDomainAsk = seconds(1);
constexpr nanoseconds kSystemAsk = milliseconds(400);
constexpr auto kDownFor = seconds(60);
constexpr auto kRemoteDownFor = seconds(10);
constexpr auto kCaptiveWindow = seconds(15);

struct Reply {
    std::uint8_t rcode = 0;
    std::uint16_t answers = 0;
};

std::optional<Reply> readReply(const std::optional<wire::Bytes>& m) {
    wire::Header h;
    if (!m || !wire::readHeader(*m, h)) return std::nullopt;
    return Reply{h.rcode(), h.ancount};
}

bool hasAnswer(const std::optional<wire::Bytes>& m) {
    auto r = readReply(m);
    return r && r->rcode == wire::rcode::NoError && r->answers > 0;
}

std::uint16_t questionType(const wire::Bytes& req) {
    wire::Info info;
    if (wire::parse(req, info) != wire::WireError::kOk || !info.hasQuestion) return 0;
    return info.question.type;
}

std::int64_t unixNs(base::Clock::time_point t) { return duration_cast<nanoseconds>(t.time_since_epoch()).count(); }

}  // namespace

// What the asks of one lookup report into; late results land here after the waiter left
// and are simply dropped with it.
struct Handler::Race {
    Race(const Timers& timers, const asio::any_io_executor& ex) : wake(timers.MakeAlarm(ex)) {}
    struct Result {
        std::optional<wire::Bytes> resp;  // none: the ask failed
        std::string address;
    };
    std::unique_ptr<Alarm> wake;
    std::deque<Result> results;
};

asio::awaitable<Result<wire::Bytes>> Handler::askTimeout(const wire::Bytes& req, std::string address,
                                                         nanoseconds timeout, ServFailIs servFail) {
    auto t0 = config_.Timers.Now();
    auto r = co_await config_.Exchange.Exchange(req, address, timeout);
    if (!r) co_return r;
    wire::Header h;
    if (!wire::readHeader(*r, h)) co_return fail("empty reply");
    if (servFail == ServFailIs::Failure && h.rcode() == wire::rcode::ServFail) co_return fail("SERVFAIL");
    noteRTT(address, duration_cast<nanoseconds>(config_.Timers.Now() - t0).count());
    co_return r;
}

asio::awaitable<Answer> Handler::stagger(const wire::Bytes& req, std::vector<std::string> addrs, AskRound round) {
    if (addrs.empty()) co_return Answer{};
    auto ex = co_await asio::this_coro::executor;
    auto race = std::make_shared<Race>(config_.Timers, ex);
    auto start = [&](std::size_t i) {
        asio::co_spawn(
            ex,
            [this, race, req, addr = addrs[i], round]() -> asio::awaitable<void> {
                auto r = co_await askTimeout(req, addr, round.perAsk, ServFailIs::Failure);
                if (!r && round.failed == AskRound::Failed::MarkedDown) markSystemDown(addr);
                race->results.push_back({r ? std::optional(std::move(*r)) : std::nullopt, addr});
                race->wake->Cancel();
            },
            asio::detached);
    };
    std::size_t next = 1, pending = 1;
    start(0);
    bool armed = true;
    const Timers& timers = config_.Timers;
    auto hedgeAt = timers.Now() + round.pace;
    std::optional<Answer> fallback;
    while (pending > 0) {
        if (race->results.empty()) {
            race->wake->ExpiresAt(armed ? hedgeAt : Timers::time_point::max());
            co_await race->wake->Wait();
            if (race->results.empty()) {
                if (armed && timers.Now() >= hedgeAt) {
                    armed = false;
                    if (!fallback && next < addrs.size()) {
                        start(next++);
                        ++pending;
                        armed = true;
                        hedgeAt = timers.Now() + round.pace;
                    }
                }
                continue;
            }
        }
        Race::Result r = std::move(race->results.front());
        race->results.pop_front();
        if (r.resp) {
            if (round.winner == AskRound::Winner::FirstReply || hasAnswer(r.resp))
                co_return Answer{std::move(r.resp), resolverLabel(r.address, round.source)};
            if (!fallback) fallback = Answer{std::move(r.resp), resolverLabel(r.address, round.source)};
            --pending;
        } else if (!fallback && next < addrs.size()) {
            start(next++);  // a failure moves on at once; the timer is left as it is
        } else {
            --pending;
        }
    }
    co_return fallback ? std::move(*fallback) : Answer{};
}

asio::awaitable<Answer> Handler::resolveServers(const wire::Bytes& req, const std::vector<std::string>& list,
                                                Source source, nanoseconds perAsk, DownMarks down) {
    std::vector<std::string> live;
    for (const auto& a : list)
        if (down == DownMarks::Ignore || !systemSkipped(a)) live.push_back(a);
    co_return co_await stagger(req, std::move(live),
                               {.source = source,
                                .pace = kPace,
                                .perAsk = perAsk,
                                .failed = AskRound::Failed::MarkedDown,
                                .winner = AskRound::Winner::FirstAnswer});
}

nanoseconds Handler::hedgeDelay() const {
    std::string first;
    {
        std::shared_lock lock(rttMu_);
        if (upstreams_.empty()) return nanoseconds::zero();
        first = upstreams_.front();
    }
    std::int64_t rtt = getRTT(first);
    if (rtt <= 0) rtt = duration_cast<nanoseconds>(milliseconds(125)).count();
    return std::clamp(nanoseconds(2 * rtt), nanoseconds(milliseconds(250)), nanoseconds(milliseconds(500)));
}

asio::awaitable<Answer> Handler::forward(const wire::Bytes& req) {
    nanoseconds delay = hedgeDelay();
    co_return co_await stagger(req, GetUpstreams(),
                               {.source = Source::Upstream,
                                .pace = delay,
                                .perAsk = kUpstreamAsk,
                                .failed = AskRound::Failed::Kept,
                                .winner = AskRound::Winner::FirstReply});
}

asio::awaitable<ResolveResult> Handler::resolveWith(const wire::Bytes& req, const std::vector<std::string>& domain) {
    if (!domain.empty()) {
        Answer a = co_await resolveServers(req, domain, Source::Domain, kDomainAsk, DownMarks::Honour);
        if (a.resp) co_return ResolveResult{std::move(a.resp), std::move(a.label), false};
    }
    if (inCaptiveFallback() && config_.SystemDNS) {
        Answer a = co_await resolveServers(req, config_.SystemDNS(), Source::CaptiveFallback, kDomainAsk,
                                            DownMarks::Ignore);
        if (a.resp) co_return ResolveResult{std::move(a.resp), std::move(a.label), true};
        captiveUntilNs_.store(0, std::memory_order_release);
    }
    Answer up = co_await forward(req);
    auto upReply = readReply(up.resp);
    std::uint16_t qt = questionType(req);
    if (hasAnswer(up.resp) ||
        (upReply && upReply->rcode == wire::rcode::NoError && (qt == wire::type::SVCB || qt == wire::type::HTTPS)))
        co_return ResolveResult{std::move(up.resp), std::move(up.label), false};

    Answer sys;
    if (config_.SystemDNS) sys = co_await resolveServers(req, config_.SystemDNS(), Source::System, kSystemAsk, DownMarks::Honour);
    if (hasAnswer(sys.resp)) {
        if (!up.resp) {
            // Nothing from the upstreams but the local resolvers answer: likely a captive
            // portal; ask the local resolvers first for a while, and cache none of it.
            captiveUntilNs_.store(unixNs(config_.Clock.Now() + kCaptiveWindow), std::memory_order_release);
            co_return ResolveResult{std::move(sys.resp), std::move(sys.label), true};
        }
        co_return ResolveResult{std::move(sys.resp), std::move(sys.label), false};
    }
    if (!up.resp) co_return ResolveResult{std::move(sys.resp), std::move(sys.label), false};
    if (upReply->rcode == wire::rcode::NoError || upReply->rcode == wire::rcode::NXDomain || !sys.resp)
        co_return ResolveResult{std::move(up.resp), std::move(up.label), false};
    co_return ResolveResult{std::move(sys.resp), std::move(sys.label), false};
}

asio::awaitable<Answer> Handler::resolveCaptive(const wire::Bytes& req) {
    if (config_.SystemDNS) {
        auto list = config_.SystemDNS();
        if (!list.empty()) {
            Answer a = co_await resolveServers(req, list, Source::Captive, kDomainAsk, DownMarks::Ignore);
            if (a.resp) co_return a;
        }
    }
    co_return co_await forward(req);
}

void Handler::noteRTT(std::string_view address, std::int64_t s) {
    auto update = [s](std::atomic<std::int64_t>& v) {
        std::int64_t o = v.load(std::memory_order_relaxed);
        while (!v.compare_exchange_weak(o, o <= 0 ? s : (3 * s + 7 * o) / 10, std::memory_order_relaxed)) {
        }
    };
    {
        std::shared_lock lock(rttMapMu_);
        auto it = rttMap_.find(std::string(address));
        if (it != rttMap_.end()) {
            update(*it->second);
            return;
        }
    }
    std::unique_lock lock(rttMapMu_);
    auto [it, inserted] = rttMap_.try_emplace(std::string(address), nullptr);
    if (inserted) it->second = std::make_unique<std::atomic<std::int64_t>>(s);
    else update(*it->second);  // another task made the entry first
}

std::int64_t Handler::getRTT(std::string_view address) const {
    std::shared_lock lock(rttMapMu_);
    auto it = rttMap_.find(std::string(address));
    return it == rttMap_.end() ? 0 : it->second->load(std::memory_order_relaxed);
}

void Handler::markSystemDown(const std::string& address) {
    std::unique_lock lock(rttMu_);
    sysDown_[address] = config_.Clock.Now() + kDownFor;
}

bool Handler::systemSkipped(std::string_view address) const {
    std::shared_lock lock(rttMu_);
    auto it = sysDown_.find(std::string(address));
    return it != sysDown_.end() && config_.Clock.Now() < it->second;
}

void Handler::markRemoteDown() {
    remoteDownNs_.store(unixNs(config_.Clock.Now() + kRemoteDownFor), std::memory_order_release);
}

bool Handler::remoteSkipped() const {
    std::int64_t until = remoteDownNs_.load(std::memory_order_acquire);
    return until > 0 && unixNs(config_.Clock.Now()) < until;
}

bool Handler::inCaptiveFallback() const {
    std::int64_t until = captiveUntilNs_.load(std::memory_order_acquire);
    return until > 0 && until > unixNs(config_.Clock.Now());
}

void Handler::ClearSystemDown() {
    {
        std::unique_lock lock(rttMu_);
        sysDown_.clear();
    }
    captiveUntilNs_.store(0, std::memory_order_release);
    remoteDownNs_.store(0, std::memory_order_release);
}

std::vector<std::string> Handler::GetUpstreams() const {
    std::shared_lock lock(rttMu_);
    return upstreams_;
}

void Handler::SetUpstreams(std::vector<std::string> list) {
    {
        std::unique_lock lock(rttMu_);
        upstreams_ = list;
    }
    std::unique_lock lock(rttMapMu_);
    std::erase_if(rttMap_, [&](const auto& kv) { return std::find(list.begin(), list.end(), kv.first) == list.end(); });
}

std::vector<std::string> Handler::GetSystemDNS() const {
    if (!config_.SystemDNS) return {};
    return config_.SystemDNS();
}

void Handler::SetRemoteDNS(std::string_view target) {
    std::string t(base::trim(target));
    *remoteDNS_.lock() = t;
    remoteOn_.store(!t.empty(), std::memory_order_release);
    remoteDownNs_.store(0, std::memory_order_release);
}

std::string Handler::GetRemoteDNS() const {
    return *remoteDNS_.lock();
}

}  // namespace wardlet::dns
