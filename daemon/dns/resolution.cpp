/*
 * Takes a DNS query through successive groups of resolvers until one gives a usable reply. The
 * resolve methods choose the groups and their order, resolveServers and forward turn a group into
 * an AskRound, and stagger runs that round with overlapping asks. Accepted replies feed the
 * round-trip average that paces later upstream rounds, while failures outside those rounds mark
 * resolvers down for a time. The upstream list is replaced whole under a mutex and read through
 * per-thread copies matched by generation number; other shared state sits in atomics or behind
 * locks.
 */
#include "dns/resolution.hpp"

#include <algorithm>
#include <array>
#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/strings.hpp"

namespace wardlet::dns {

namespace asio = boost::asio;
using namespace std::chrono;

namespace {

// Paces the rounds of resolveServers; upstream rounds use hedgeDelay instead.
constexpr nanoseconds kPace = milliseconds(100);
constexpr nanoseconds kUpstreamAsk = seconds(2);
constexpr nanoseconds kDomainAsk = seconds(1);
constexpr nanoseconds kSystemAsk = milliseconds(400);
constexpr nanoseconds kRemoteAsk = milliseconds(1500);
constexpr auto kDownFor = seconds(60);
constexpr auto kRemoteDownFor = seconds(10);
// The window can close sooner: resolveWith resets it when the system resolvers give no reply.
constexpr auto kCaptiveWindow = seconds(15);

struct Reply {
    std::uint8_t rcode = 0;
    std::uint16_t answers = 0;
};

// Reads the header alone, so the answer count is the one the message declares, not a count of
// parsed records.
std::optional<Reply> readReply(const std::optional<wire::Bytes>& m) {
    wire::Header h;
    if (!m || !wire::readHeader(*m, h)) return std::nullopt;
    return Reply{h.rcode(), h.ancount};
}

bool hasAnswer(const std::optional<wire::Bytes>& m) {
    auto r = readReply(m);
    return r && r->rcode == wire::rcode::NoError && r->answers > 0;
}

// Returns 0 for a query that does not parse, which resolveWith then treats like any type other
// than SVCB and HTTPS.
std::uint16_t questionType(const wire::Bytes& req) {
    wire::Info info;
    if (wire::parse(req, info) != wire::WireError::kOk || !info.hasQuestion) return 0;
    return info.question.type;
}

// Starts at 1 because 0 marks an unused slot in the per-thread copies of current().
std::atomic<std::uint64_t> nextUpstreamsGen{1};

std::int64_t unixNs(base::Clock::time_point t) { return duration_cast<nanoseconds>(t.time_since_epoch()).count(); }

// Resolver lists that come as text on each use (system and per-domain resolvers,
// asked only when the upstreams did not do): parsed for the lookup at hand.
Resolution::UpstreamList parsed(const std::vector<std::string>& list) {
    // Entries that do not parse are dropped, so the result can be shorter than the text list, even
    // empty.
    auto out = std::make_shared<std::vector<Upstream>>();
    out->reserve(list.size());
    for (const auto& a : list)
        if (auto up = Upstream::Parse(a)) out->push_back(std::move(*up));
    return out;
}

}  // namespace

// What the asks of one lookup report into; late results land here after the waiter left
// and are simply dropped with it.
struct Resolution::Race {
    Race(const Timers& timers, const asio::any_io_executor& ex) : wake(timers.MakeAlarm(ex)) {}
    struct Result {
        std::optional<wire::Bytes> resp;  // none: the ask failed
        std::size_t index = 0;            // of the resolver asked
    };
    std::unique_ptr<Alarm> wake;
    // Needs no lock: the asks and the waiter share the query's single-threaded executor and change
    // over only at a co_await.
    std::deque<Result> results;
};

// SetUpstreams reads config_, which is fully built by the time the body runs. The text list is
// moved out of it here, so afterwards upstreams_ is the one to consult.
Resolution::Resolution(Config config) : config_(std::move(config)) { SetUpstreams(std::move(config_.Upstreams)); }

// req and to are held by reference across the wait, so the caller must keep both alive until the
// ask ends.
asio::awaitable<Result<wire::Bytes>> Resolution::askTimeout(const wire::Bytes& req, const Upstream& to,
                                                            nanoseconds timeout, ServFailIs servFail) {
    const auto t0 = config_.Timers.Now();
    co_return judged(co_await config_.Exchange.Exchange(req, to, timeout), to, t0, servFail);
}

Result<wire::Bytes> Resolution::judged(Result<wire::Bytes> r, const Upstream& to, Timers::time_point asked,
                                       ServFailIs servFail) {
    if (!r) return r;
    wire::Header h;
    if (!wire::readHeader(*r, h)) return fail("empty reply");
    if (servFail == ServFailIs::Failure && h.rcode() == wire::rcode::ServFail) return fail("SERVFAIL");
    // Only asks that count as replied get here, so time-outs, and SERVFAILs taken as failures,
    // leave the average untouched.
    noteRTT(to.address, duration_cast<nanoseconds>(config_.Timers.Now() - asked).count());
    return r;
}

// Asks the first resolver at once and a further one whenever the pace runs out or an ask fails.
// With three resolvers and a pace of 100 ms, silent ones are asked at 0, 100 and 200 ms; if the
// first fails at 30 ms, the second starts then and the third still at 100 ms.
asio::awaitable<Answer> Resolution::stagger(const wire::Bytes& req, UpstreamList addrs, AskRound round) {
    // The asked label stays empty too, which tells resolveWith that nobody was asked in this
    // round.
    if (addrs->empty()) co_return Answer{};
    if (addrs->size() == 1) {
        // Nothing to hedge to: the one ask is the whole round, awaited in place
        // without a task, a queue, an alarm or a coroutine of its own.
        const Upstream& to = addrs->front();
        const auto asked = config_.Timers.Now();
        auto r = judged(co_await config_.Exchange.Exchange(req, to, round.perAsk), to, asked, ServFailIs::Failure);
        Answer one;
        if (r) {
            one.resp = std::move(*r);
            one.label = resolverLabel(to.address, round.source);
        } else {
            if (round.failed == AskRound::Failed::MarkedDown) markSystemDown(to.address);
            one.asked = resolverLabel(to.address, round.source);
        }
        co_return one;
    }
    auto ex = co_await asio::this_coro::executor;
    auto race = std::make_shared<Race>(config_.Timers, ex);
    // An ask may outlive this lookup (its result is then dropped): it holds the
    // query and the list it reads.
    auto shared = std::make_shared<const wire::Bytes>(req);
    // start borrows this frame and is called only while it exists. The task it spawns captures by
    // value because it may resume after the lookup has returned; it still uses this, so the
    // Resolution must outlive its running asks.
    auto start = [&](std::size_t i) {
        asio::co_spawn(
            ex,
            [this, race, shared, addrs, i, round]() -> asio::awaitable<void> {
                const Upstream& to = (*addrs)[i];
                auto r = co_await askTimeout(*shared, to, round.perAsk, ServFailIs::Failure);
                if (!r && round.failed == AskRound::Failed::MarkedDown) markSystemDown(to.address);
                // Queued before the cancel, since the waiter treats waking to an empty queue as
                // the hedge time or a stray wake-up.
                race->results.push_back({r ? std::optional(std::move(*r)) : std::nullopt, i});
                race->wake->Cancel();
            },
            asio::detached);
    };
    // next is the index of the resolver to ask next, so next - 1 is the last one asked; pending
    // counts the asks whose outcome has not been taken from the queue.
    std::size_t next = 1, pending = 1;
    start(0);
    bool armed = true;
    const Timers& timers = config_.Timers;
    auto hedgeAt = timers.Now() + round.pace;
    std::optional<Answer> fallback;
    auto answer = [&](Race::Result& r) {
        return Answer{std::move(r.resp), resolverLabel((*addrs)[r.index].address, round.source)};
    };
    while (pending > 0) {
        if (race->results.empty()) {
            // With no hedge left to start, only an ask's Cancel ends the wait, so the loop relies
            // on every ask finishing, at the latest by its time-out.
            race->wake->ExpiresAt(armed ? hedgeAt : Timers::time_point::max());
            co_await race->wake->Wait();
            if (race->results.empty()) {
                if (armed && timers.Now() >= hedgeAt) {
                    armed = false;
                    // Once a fallback is held no further resolver is started; the round just waits
                    // for the asks already running.
                    if (!fallback && next < addrs->size()) {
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
            // Under FirstAnswer an NXDOMAIN or an empty reply does not win yet. If one resolver
            // says NXDOMAIN while another is still pending, an answer from the second wins;
            // otherwise the NXDOMAIN is returned as the fallback.
            if (round.winner == AskRound::Winner::FirstReply || hasAnswer(r.resp)) co_return answer(r);
            if (!fallback) fallback = answer(r);
            --pending;
        } else if (!fallback && next < addrs->size()) {
            // One ask ended and one began, so pending stays the same.
            start(next++);  // a failure moves on at once; the timer is left as it is
        } else {
            --pending;
        }
    }
    if (fallback) co_return std::move(*fallback);
    // Named, not braced in the co_return: GCC 12 may destroy such a temporary twice.
    Answer none;
    none.asked = resolverLabel((*addrs)[next - 1].address, round.source);
    co_return none;
}

asio::awaitable<Answer> Resolution::resolveServers(const wire::Bytes& req, const std::vector<std::string>& list,
                                                   Source source, nanoseconds perAsk, DownMarks down) {
    // If all are marked down, live is empty and the round returns at once with no reply. Ignore
    // only keeps marked resolvers in the round; a failure marks them down in either mode.
    std::vector<std::string> live;
    for (const auto& a : list)
        if (down == DownMarks::Ignore || !systemSkipped(a)) live.push_back(a);
    co_return co_await stagger(req, parsed(live),
                               {.source = source,
                                .pace = kPace,
                                .perAsk = perAsk,
                                .failed = AskRound::Failed::MarkedDown,
                                .winner = AskRound::Winner::FirstAnswer});
}

nanoseconds Resolution::hedgeDelay() const { return hedgeDelay(*upstreams()); }

nanoseconds Resolution::hedgeDelay(const std::vector<Upstream>& list) const {
    if (list.empty()) return nanoseconds::zero();
    std::int64_t rtt = getRTT(list.front().address);
    // With no measurement yet, 125 ms doubles to the lower bound of 250 ms. A measured 180 ms
    // gives 360 ms, and 400 ms is held to 500 ms.
    if (rtt <= 0) rtt = duration_cast<nanoseconds>(milliseconds(125)).count();
    return std::clamp(nanoseconds(2 * rtt), nanoseconds(milliseconds(250)), nanoseconds(milliseconds(500)));
}

// Not a coroutine itself: every cache miss comes through here, and the round
// needs no frame of its own.
asio::awaitable<Answer> Resolution::forward(const wire::Bytes& req) {
    UpstreamList list = upstreams();
    // One upstream has no hedge to pace (nor a round-trip time to read for it).
    const nanoseconds pace = list->size() > 1 ? hedgeDelay(*list) : nanoseconds::zero();
    // The first reply wins here, NXDOMAIN included, though a SERVFAIL still counts as a failure
    // and moves on. Failed upstreams are not marked down, so the next lookup asks them again.
    return stagger(req, std::move(list),
                   {.source = Source::Upstream,
                    .pace = pace,
                    .perAsk = kUpstreamAsk,
                    .failed = AskRound::Failed::Kept,
                    .winner = AskRound::Winner::FirstReply});
}

asio::awaitable<ResolveResult> Resolution::resolveWith(const wire::Bytes& req, const std::vector<std::string>& domain) {
    if (!domain.empty()) {
        Answer a = co_await resolveServers(req, domain, Source::Domain, kDomainAsk, DownMarks::Honour);
        // Any reply settles it, even NXDOMAIN or an empty one; only silence or failure from the
        // domain's resolvers moves on down the chain.
        if (a.resp) co_return ResolveResult{std::move(a.resp), std::move(a.label), false};
    }
    if (inCaptiveFallback() && config_.SystemDNS) {
        Answer a = co_await resolveServers(req, config_.SystemDNS(), Source::CaptiveFallback, kDomainAsk,
                                           DownMarks::Ignore);
        if (a.resp) co_return ResolveResult{std::move(a.resp), std::move(a.label), true};
        // The system resolvers gave no reply, so the window closes early and later lookups start
        // at the upstreams again.
        captiveUntilNs_.store(0, std::memory_order_release);
    }
    Answer up = co_await forward(req);
    auto upReply = readReply(up.resp);
    if (hasAnswer(up.resp)) co_return ResolveResult{std::move(up.resp), std::move(up.label), false};
    if (upReply && upReply->rcode == wire::rcode::NoError) {
        // For SVCB and HTTPS an empty NoError reply is taken as final. For other types, an A query
        // say, the system resolvers still get a chance to supply an answer.
        std::uint16_t qt = questionType(req);
        if (qt == wire::type::SVCB || qt == wire::type::HTTPS)
            co_return ResolveResult{std::move(up.resp), std::move(up.label), false};
    }

    Answer sys;
    if (config_.SystemDNS)
        sys = co_await resolveServers(req, config_.SystemDNS(), Source::System, kSystemAsk, DownMarks::Honour);
    if (hasAnswer(sys.resp)) {
        if (!up.resp) {
            // Nothing from the upstreams but the local resolvers answer: likely a captive
            // portal; ask the local resolvers first for a while, and cache none of it.
            captiveUntilNs_.store(unixNs(config_.Clock.Now() + kCaptiveWindow), std::memory_order_release);
            co_return ResolveResult{std::move(sys.resp), std::move(sys.label), true};
        }
        // The upstreams did reply, only without an answer, so this does not open the captive
        // window and noCache stays false.
        co_return ResolveResult{std::move(sys.resp), std::move(sys.label), false};
    }
    if (!up.resp) {
        if (sys.resp) co_return ResolveResult{std::move(sys.resp), std::move(sys.label), false};
        ResolveResult none;
        // sys.asked is empty when there was no system resolver to ask or all were skipped; the
        // last one asked was then an upstream.
        none.asked = sys.asked.empty() ? std::move(up.asked) : std::move(sys.asked);
        co_return none;
    }
    // Neither side has an answer. The upstream's NoError or NXDOMAIN is preferred, while another
    // code such as REFUSED yields to whatever the system resolvers said. upReply is set here
    // because judged turns a reply with an unreadable header into a failure.
    if (upReply->rcode == wire::rcode::NoError || upReply->rcode == wire::rcode::NXDomain || !sys.resp)
        co_return ResolveResult{std::move(up.resp), std::move(up.label), false};
    co_return ResolveResult{std::move(sys.resp), std::move(sys.label), false};
}

asio::awaitable<Answer> Resolution::resolveCaptive(const wire::Bytes& req) {
    if (config_.SystemDNS) {
        // Kept in a local because resolveServers takes the list by reference and reads it while
        // being awaited.
        auto list = config_.SystemDNS();
        if (!list.empty()) {
            Answer a = co_await resolveServers(req, list, Source::Captive, kDomainAsk, DownMarks::Ignore);
            if (a.resp) co_return a;
        }
    }
    co_return co_await forward(req);
}

asio::awaitable<std::optional<wire::Bytes>> Resolution::resolveRemote(const wire::Bytes& req,
                                                                      const std::vector<std::string>& domain) {
    if (!domain.empty()) {
        Answer a = co_await resolveServers(req, domain, Source::Domain, kDomainAsk, DownMarks::Honour);
        if (a.resp) co_return std::move(a.resp);
    }
    // Copied out so that the lock is released before any co_await below, and a concurrent
    // SetRemoteDNS cannot change the target during the ask.
    Remote remote = *remote_.lock();
    if (!remote.text.empty() && !remoteSkipped()) {
        if (remote.target) {
            // Here a SERVFAIL is the remote resolver's reply: it goes back to the client and does
            // not mark the resolver down.
            auto r = co_await askTimeout(req, *remote.target, kRemoteAsk, ServFailIs::Reply);
            if (r) co_return std::move(*r);
        }
        // Also reached when the text did not parse into a target, so such a setting falls back to
        // the chain.
        markRemoteDown();
    }
    // The domain list is passed on again, but resolvers that failed in the round above are now
    // marked down and get skipped.
    ResolveResult rr = co_await resolveWith(req, domain);
    co_return std::move(rr.resp);
}

void Resolution::noteRTT(std::string_view address, std::int64_t s) {
    auto update = [s](std::atomic<std::int64_t>& v) {
        std::int64_t o = v.load(std::memory_order_relaxed);
        // Weighs the new sample 3/10 and the old average 7/10: 100 ms followed by 200 ms gives 130
        // ms. The first sample is stored as it is. A failed exchange reloads o, so the average is
        // recomputed from the latest value.
        while (!v.compare_exchange_weak(o, o <= 0 ? s : (3 * s + 7 * o) / 10, std::memory_order_relaxed)) {
        }
    };
    if (auto* cell = upstreamRTT(address)) return update(*cell);
    {
        // A shared lock is enough to update an existing entry because the cell is atomic; only an
        // insertion needs the exclusive one.
        std::shared_lock lock(rttMu_);
        auto it = rtt_.find(address);
        if (it != rtt_.end()) {
            update(*it->second);
            return;
        }
    }
    std::unique_lock lock(rttMu_);
    auto [it, inserted] = rtt_.try_emplace(std::string(address), nullptr);
    if (inserted) it->second = std::make_shared<std::atomic<std::int64_t>>(s);
    else update(*it->second);  // another task made the entry first
}

std::int64_t Resolution::getRTT(std::string_view address) const {
    if (auto* cell = upstreamRTT(address)) return cell->load(std::memory_order_relaxed);
    std::shared_lock lock(rttMu_);
    auto it = rtt_.find(address);
    return it == rtt_.end() ? 0 : it->second->load(std::memory_order_relaxed);
}

std::vector<UpstreamRTTMetric> Resolution::RTTs() const {
    std::vector<UpstreamRTTMetric> out;
    {
        std::shared_lock lock(rttMu_);
        for (const auto& [addr, v] : rtt_) {
            std::int64_t ns = v->load(std::memory_order_relaxed);
            // Cells still at 0 have no measurement and are left out. The rest are converted to
            // seconds, so 25,000,000 ns becomes 0.025.
            if (ns >= 1) out.push_back({addr, static_cast<double>(ns) / 1e9});
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Upstream < b.Upstream; });
    return out;
}

// Marks go by address alone, so a resolver that failed for a domain is also skipped as a system
// resolver. systemSkipped looks up the list's own text, which must therefore be spelled like
// Upstream::address.
void Resolution::markSystemDown(const std::string& address) {
    std::unique_lock lock(mu_);
    sysDown_[address] = config_.Clock.Now() + kDownFor;
}

bool Resolution::systemSkipped(std::string_view address) const {
    std::shared_lock lock(mu_);
    auto it = sysDown_.find(address);
    // Expired marks are not erased, they just stop matching; at exactly 60 s the resolver is asked
    // again.
    return it != sysDown_.end() && config_.Clock.Now() < it->second;
}

void Resolution::markRemoteDown() {
    remoteDownNs_.store(unixNs(config_.Clock.Now() + kRemoteDownFor), std::memory_order_release);
}

bool Resolution::remoteSkipped() const {
    std::int64_t until = remoteDownNs_.load(std::memory_order_acquire);
    // 0 stands for no mark, the state that ClearSystemDown and SetRemoteDNS restore.
    return until > 0 && unixNs(config_.Clock.Now()) < until;
}

bool Resolution::inCaptiveFallback() const {
    std::int64_t until = captiveUntilNs_.load(std::memory_order_acquire);
    return until > 0 && until > unixNs(config_.Clock.Now());
}

void Resolution::ClearSystemDown() {
    {
        std::unique_lock lock(mu_);
        sysDown_.clear();
    }
    captiveUntilNs_.store(0, std::memory_order_release);
    remoteDownNs_.store(0, std::memory_order_release);
}

// A few generations per thread: several instances may serve on one thread.
const std::shared_ptr<const Resolution::Upstreams>& Resolution::current() const {
    struct Copy {
        std::uint64_t gen = 0;
        std::shared_ptr<const Upstreams> ups;
    };
    thread_local std::array<Copy, 4> copies;
    thread_local unsigned victim = 0;
    const std::uint64_t gen = upstreamsGen_.load(std::memory_order_acquire);
    for (const Copy& c : copies)
        if (c.gen == gen) return c.ups;
    // Slots are reused in turn, so a thread serving more than four instances keeps rebuilding
    // copies but still gets the right list.
    Copy& c = copies[victim++ % copies.size()];
    std::shared_lock lock(mu_);
    // A copy of this thread's own: counting its references moves no line
    // between cpus. The round-trip cells stay shared.
    c.ups = std::make_shared<const Upstreams>(*upstreams_);
    // Read again under mu_, because the list may have changed since the first load; the copy and
    // its number then belong together. The lock supplies the ordering, so relaxed is enough.
    c.gen = upstreamsGen_.load(std::memory_order_relaxed);
    return c.ups;
}

Resolution::UpstreamList Resolution::upstreams() const {
    const std::shared_ptr<const Upstreams>& ups = current();
    // Points at the list but shares ownership of the whole Upstreams, so a lookup under way keeps
    // its list after SetUpstreams or a slot's reuse.
    return UpstreamList(ups, &ups->list);
}

// The cell is owned through this thread's copy, which a later call to current() may replace, so
// use the pointer at once and do not keep it across a co_await.
std::atomic<std::int64_t>* Resolution::upstreamRTT(std::string_view address) const {
    const Upstreams& ups = *current();
    for (std::size_t i = 0; i < ups.list.size(); ++i)
        if (ups.list[i].address == address) return ups.rtt[i].get();
    return nullptr;
}

std::vector<std::string> Resolution::GetUpstreams() const {
    std::vector<std::string> out;
    for (const auto& up : *upstreams()) out.push_back(up.address);
    return out;
}

void Resolution::SetUpstreams(std::vector<std::string> list) {
    auto next = std::make_shared<Upstreams>();
    next->list = std::move(*parsed(list));
    {
        // Each resolver on the list keeps its round-trip cell, made empty (0)
        // for a new one; the others are forgotten.
        std::unique_lock lock(rttMu_);
        std::erase_if(rtt_,
                      [&](const auto& kv) { return std::find(list.begin(), list.end(), kv.first) == list.end(); });
        for (const Upstream& up : next->list) {
            auto& cell = rtt_[up.address];
            if (!cell) cell = std::make_shared<std::atomic<std::int64_t>>(0);
            // Pushed in list order, since upstreamRTT finds the cell by the resolver's index. The
            // cell is shared with rtt_, which is how RTTs() sees upstream timings.
            next->rtt.push_back(cell);
        }
    }
    std::unique_lock lock(mu_);
    upstreams_ = std::move(next);
    // Changed under the same lock as upstreams_, so current() cannot store the old list under the
    // new number and go on using it.
    upstreamsGen_.store(nextUpstreamsGen.fetch_add(1, std::memory_order_relaxed), std::memory_order_release);
}

std::vector<std::string> Resolution::GetSystemDNS() const {
    if (!config_.SystemDNS) return {};
    return config_.SystemDNS();
}

void Resolution::SetRemoteDNS(std::string_view target) {
    Remote next{.text = std::string(base::trim(target))};
    if (!next.text.empty()) {
        if (auto up = Upstream::Parse(next.text)) next.target = std::move(*up);
    }
    // Taken before next is moved from. Text that does not parse still counts as on; resolveRemote
    // then fails over to the chain.
    const bool on = !next.text.empty();
    *remote_.lock() = std::move(next);
    remoteOn_.store(on, std::memory_order_release);
    // A mark earned by the previous target must not delay the first ask of the new one.
    remoteDownNs_.store(0, std::memory_order_release);
}

std::string Resolution::GetRemoteDNS() const {
    return remote_.lock()->text;
}

}  // namespace wardlet::dns
