#include "intel/engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/log.hpp"
#include "base/thread_name.hpp"
#include "base/thread_role.hpp"
#include "intel/host_name.hpp"
#include "intel/scorer.hpp"
#include "store/store.hpp"

namespace wardlet::intel {
namespace {

constexpr std::int64_t kDropLogEveryMs = 60000;
constexpr std::int64_t kNeverLogged = std::numeric_limits<std::int64_t>::min();
constexpr int kMaxTriagedScore = 84;  // surer findings need no second opinion
// Queries the consumer analyses per lock taken: the queue's lock is shared
// with the recorder's thread, a cache line crossing cpus each time. A
// CheckSync event waits for at most one run.
constexpr std::size_t kRunLength = 64;

enum class Mode : std::uint32_t { Off = 0, Monitor = 1, AutoBlock = 2 };

std::int64_t unixMillis(base::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

// Config in one word, so every path reads the settings with one atomic load.
struct Engine::Settings {
    Mode mode = Mode::Monitor;
    int threshold = 0;
    int autoBlock = 0;
    bool triage = false;

    static Settings from(const intel::Config& c) {
        Mode m = c.Mode == mode::kOff         ? Mode::Off
                 : c.Mode == mode::kAutoBlock ? Mode::AutoBlock
                                              : Mode::Monitor;
        return {m, c.Threshold, c.AutoBlockThreshold, c.AutoTriage};
    }
    std::uint32_t pack() const {
        return static_cast<std::uint32_t>(mode) | static_cast<std::uint32_t>(threshold) << 2 |
               static_cast<std::uint32_t>(autoBlock) << 9 |
               static_cast<std::uint32_t>(triage) << 16;
    }
    static Settings unpack(std::uint32_t w) {
        return {static_cast<Mode>(w & 3u), static_cast<int>(w >> 2 & 127u),
                static_cast<int>(w >> 9 & 127u), (w >> 16 & 1u) != 0};
    }
    intel::Config config() const {
        std::string_view m = mode == Mode::Off         ? mode::kOff
                             : mode == Mode::AutoBlock ? mode::kAutoBlock
                                                       : mode::kMonitor;
        return {std::string(m), threshold, autoBlock, triage};
    }
};

Engine::Engine(Deps deps)
    : store_(deps.store),
      clock_(deps.clock != nullptr ? *deps.clock : base::systemClock()),
      onAutoBlock_(std::move(deps.OnAutoBlock)),
      denied_(std::move(deps.denied)),
      onTriage_(std::move(deps.OnTriage)),
      allowed_(std::move(deps.allowed)),
      log_(deps.log ? std::move(deps.log) : std::function<void(std::string_view)>(base::logLine)),
      behavior_(clock_),
      ring_(std::max<std::size_t>(deps.queueCapacity, 1)),
      recordCapacity_(deps.recordCapacity),
      lastDropLogMs_(kNeverLogged) {
    publish(store_ != nullptr ? loadConfig(*store_) : intel::Config{});
}

Engine::~Engine() { Stop(); }

Engine::Settings Engine::settings() const {
    return Settings::unpack(packed_.load(std::memory_order_acquire));
}

void Engine::publish(const intel::Config& c) {
    packed_.store(Settings::from(c).pack(), std::memory_order_release);
}

intel::Config Engine::Config() const { return settings().config(); }

Status Engine::SetConfig(std::string_view mode, int threshold, int autoBlockThreshold,
                         bool autoTriage) {
    intel::Config c = normalizeConfig(mode, threshold, autoBlockThreshold, autoTriage);
    std::lock_guard lock(setMu_);
    publish(c);
    if (store_ != nullptr) saveConfig(*store_, c);
    return {};
}

void Engine::Start() {
    if (consumer_.joinable()) return;
    {
        std::lock_guard lock(qmu_);
        running_ = true;
    }
    consumer_ = std::jthread([this](std::stop_token stop) {
        base::setThreadName("intel-scoring");
        base::setThreadRole(base::ThreadRole::Background);
        run(stop);
    });
}

void Engine::Flush() {
    std::unique_lock lock(qmu_);
    const std::uint64_t target = accepted_;
    idle_.wait(lock, [&] { return handled_ >= target || !running_; });
}

void Engine::Stop() {
    if (!consumer_.joinable()) return;
    consumer_.request_stop();
    consumer_.join();
}

void Engine::Observe(model::Query q) {
    if (settings().mode == Mode::Off) return;
    bool queued = false;
    {
        std::lock_guard lock(qmu_);
        if (count_ < ring_.size()) {
            ring_[(head_ + count_) % ring_.size()] = std::move(q);
            ++count_;
            ++accepted_;
            queued = true;
        }
    }
    offered(queued);
}

void Engine::ObserveAll(std::span<const model::Query> qs) {
    if (qs.empty() || settings().mode == Mode::Off) return;
    std::size_t fit = 0;
    {
        std::lock_guard lock(qmu_);
        fit = std::min(qs.size(), ring_.size() - count_);
        for (std::size_t i = 0; i < fit; ++i) ring_[(head_ + count_ + i) % ring_.size()] = qs[i];
        count_ += fit;
        accepted_ += fit;
    }
    if (fit > 0) qcv_.notify_one();
    if (fit < qs.size()) noteDrop(qs.size() - fit);
}

// Wakes the consumer, or counts the drop; outside the queue lock.
void Engine::offered(bool queued) {
    if (queued)
        qcv_.notify_one();
    else
        noteDrop(1);
}

void Engine::noteDrop(std::uint64_t lost) {
    std::uint64_t n = dropped_.fetch_add(lost, std::memory_order_relaxed) + lost;
    std::int64_t now = unixMillis(clock_.Now());
    std::int64_t prev = lastDropLogMs_.load(std::memory_order_relaxed);
    if (prev != kNeverLogged && now - prev < kDropLogEveryMs) return;
    if (!lastDropLogMs_.compare_exchange_strong(prev, now, std::memory_order_relaxed)) return;
    log_(fmt::format("intel: analysis queue full: {} dropped since start", n));
}

bool Engine::CheckSync(std::string_view domain, std::string_view qtype, std::string_view client) {
    Settings s = settings();
    if (s.mode != Mode::AutoBlock) return false;
    if (ScoreOnly(domain, qtype) < s.autoBlock) return false;
    std::optional<Finding> f = ScoreDomain(domain, qtype);
    if (!f) return false;
    f->Client = std::string(client);
    if (allowed_ && allowed_(f->Domain, f->Client)) return false;
    autoBlock(f->Domain);
    bool queued = false;
    {
        std::lock_guard lock(qmu_);
        if (records_.size() < recordCapacity_) {
            records_.push_back(std::move(*f));
            ++accepted_;
            queued = true;
        }
    }
    offered(queued);
    return true;
}

void Engine::run(std::stop_token stop) {
    std::unique_lock lock(qmu_);
    while (qcv_.wait(lock, stop, [this] { return count_ > 0 || !records_.empty(); }) &&
           !stop.stop_requested()) {
        std::size_t done = 1;
        if (!records_.empty()) {
            Finding f = std::move(records_.front());
            records_.pop_front();
            lock.unlock();
            recordFinding(f, true, clock_.Now());
            lock.lock();
        } else {
            // A run of queries per lock taken, each analysed where it waits:
            // its slots stay counted until then, so no sender writes them,
            // and the text they keep is reused by the next copy into them
            // instead of allocated again. One clock read serves the run.
            const std::size_t first = head_;
            done = std::min(count_, kRunLength);
            lock.unlock();
            const auto now = clock_.Now();
            for (std::size_t i = 0; i < done; ++i)
                processAsync(ring_[(first + i) % ring_.size()], now);
            lock.lock();
            head_ = (first + done) % ring_.size();
            count_ -= done;
        }
        handled_ += done;
        idle_.notify_all();
    }
    // Queries waiting for analysis are dropped; the events of names already
    // sinkholed are still stored.
    count_ = 0;
    std::deque<Finding> pending = std::exchange(records_, {});
    lock.unlock();
    for (const Finding& f : pending) recordFinding(f, true, clock_.Now());
    lock.lock();
    handled_ = accepted_;
    running_ = false;
    idle_.notify_all();
}

void Engine::processAsync(const model::Query& q, base::Clock::time_point now) {
    Settings s = settings();
    if (s.mode == Mode::Off) return;
    // A name below the threshold (nearly every name) costs one memo look-up;
    // the finding is built only for a name that crossed it.
    if (!q.Blocked && memo_.Score(q.Domain, q.QType, now) >= s.threshold) {
        if (std::optional<Finding> f = ScoreDomain(q.Domain, q.QType)) {
            f->Client = q.Client;
            recordFinding(*f, decideBlock(*f, s, true), now);
        }
    }
    // A behaviour finding that would only be suppressed as a repeat is not
    // built: a client's fan-out over one domain fires on each of its queries.
    // One that may still be blocked is, as blocking does not wait for the
    // window.
    // (Two pointers: std::function keeps them without an allocation.)
    const struct {
        const Settings& s;
        base::Clock::time_point now;
    } at{s, now};
    const auto wanted = [this, &at](std::string_view k, std::string_view apex, std::string_view client,
                                    int score) {
        if (score < at.s.threshold) return false;
        if (at.s.mode == Mode::AutoBlock && score >= at.s.autoBlock && k != kind::kAnomaly) return true;
        return !dedup_.holds(client, apex, k, at.now);
    };
    for (const Finding& f : behavior_.Observe(q, wanted)) {
        if (f.Score < s.threshold) continue;
        recordFinding(f, decideBlock(f, s, f.Kind != kind::kAnomaly), now);
    }
}

bool Engine::decideBlock(const Finding& f, const Settings& s, bool blockableKind) {
    if (s.mode != Mode::AutoBlock || f.Score < s.autoBlock || !blockableKind) return false;
    // Only a rule blocks after the query was answered, and only strict host
    // names become rules.
    if (!isStrictHostName(f.Domain)) return false;
    if (allowed_ && allowed_(f.Domain, f.Client)) return false;
    return autoBlock(f.Domain);
}

bool Engine::autoBlock(const std::string& domain) {
    if (!onAutoBlock_ || !isStrictHostName(domain)) return false;
    std::lock_guard lock(blockMu_);
    if (denied_ && denied_(domain)) return true;
    return onAutoBlock_(domain);
}

void Engine::recordFinding(const Finding& f, bool blocked, base::Clock::time_point now) {
    if (dedup_.isDuplicate(f, now)) return;
    if (store_ == nullptr) return;
    store::ThreatEvent e{
        .ID = 0,
        .TS = unixMillis(now),
        .Domain = f.Domain,
        .Apex = f.Apex,
        .Client = f.Client,
        .Kind = f.Kind,
        .Score = f.Score,
        .Action = blocked ? "auto_blocked" : "alerted",
        .Reasons = f.Reasons,
        .AIVerdict = {},
        .Status = blocked ? "resolved" : "open",
    };
    Result<std::int64_t> id = store_->InsertThreatEvent(e);
    if (!id) {
        log_(fmt::format("intel: insert threat event: {}", id.error().message()));
        return;
    }
    if (settings().triage && onTriage_ && *id >= 1 && f.Score <= kMaxTriagedScore)
        onTriage_(*id, f);
}

}  // namespace wardlet::intel
