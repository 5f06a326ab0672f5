#pragma once

// Turns scored queries into threat events. Recorded queries are queued
// (Observe, never waiting) for one consumer thread that runs the lexical
// scorer and the behaviour tracker, stores findings at or above the threshold
// through the store, suppresses repeats and, by mode, auto-blocks and asks for
// triage through hooks. In the auto-block mode the DNS path also asks
// CheckSync whether to sinkhole a name now.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "intel/behavior.hpp"
#include "intel/config.hpp"
#include "intel/dedup.hpp"
#include "intel/finding.hpp"
#include "intel/score_memo.hpp"
#include "model/query.hpp"

namespace wardlet::store {
class Store;
}

namespace wardlet::intel {

class Engine {
  public:
    struct Deps {
        // Settings are read from it once here, written by SetConfig, and
        // events are stored through it. Null: defaults, nothing is stored.
        store::Store* store = nullptr;
        const base::Clock* clock = nullptr;  // null: the system clock

        // Called with a strict host name (see isStrictHostName) whose finding
        // is to be blocked and that `denied` does not block yet, from the DNS
        // thread in CheckSync or from the consumer thread, one call at a
        // time. True when a deny rule blocks the name once it returns. It
        // must not block: hand slow work to a bounded executor.
        std::function<bool(const std::string& domain)> OnAutoBlock;
        // True when a deny rule blocks the name now. A name whose rule was
        // deleted is blocked again, and a finding is stored as blocked only
        // when a rule blocks it. Empty: OnAutoBlock is asked every time.
        std::function<bool(std::string_view domain)> denied;
        // Called on the consumer thread after a new event is stored, when
        // auto-triage is on and the score is 84 or less. It must return soon.
        std::function<void(std::int64_t eventID, const Finding&)> OnTriage;
        // True when the user's policy lets this name through for this client
        // untouched, so the engine must not sinkhole or block it: an allow
        // rule (global or the client's) covers the name, blocking is switched
        // off (or disabled for a while), or the client is paused. domain is
        // normalised; client is the query's address ("local" for behaviour
        // findings of queries without one). Called on DNS threads and on the
        // consumer thread, only for names that crossed the auto-block
        // threshold; empty means nothing is ever allowed this way.
        std::function<bool(std::string_view domain, std::string_view client)> allowed;
        // Log lines (default: the daemon's log).
        std::function<void(std::string_view)> log;

        std::size_t queueCapacity = 2048;    // queries waiting for analysis
        std::size_t recordCapacity = 256;    // CheckSync events waiting to be stored
    };

    explicit Engine(Deps deps);
    // Stops the consumer.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // A copy of the current settings.
    intel::Config Config() const;
    // Normalises (see normalizeConfig), applies and stores the settings;
    // always succeeds (a failed store write is logged).
    Status SetConfig(std::string_view mode, int threshold, int autoBlockThreshold, bool autoTriage);

    // Starts the consumer thread (once).
    void Start();
    // Ends the consumer: queued queries are dropped, queued CheckSync events
    // are stored first. Idempotent.
    void Stop();
    // Waits until everything queued before the call has been handled (or the
    // consumer has stopped); returns at once when it was never started.
    void Flush();

    // Queues a recorded query for analysis without waiting; nothing in the
    // mode "off"; a full queue drops it, counts it and logs at most once a
    // minute.
    void Observe(model::Query q);
    // The same for a batch, in order, under one lock and with one wake-up.
    void ObserveAll(std::span<const model::Query> qs);

    // The synchronous check of the DNS path, after the Matcher allowed the
    // name: true means answer with the sinkhole now. Lock-free and without
    // allocation unless the name crosses the auto-block threshold.
    bool CheckSync(std::string_view domain, std::string_view qtype, std::string_view client);

    // Queries and CheckSync events dropped because their queue was full.
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    struct Settings;  // the packed form of Config read by every path

    void run(std::stop_token stop);
    // now: the time of the run the query is analysed in.
    void processAsync(const model::Query& q, base::Clock::time_point now);
    // True when the finding is to be blocked: calls OnAutoBlock when due.
    bool decideBlock(const Finding& f, const Settings& s, bool blockableKind);
    // True when a deny rule blocks the name once this returns.
    bool autoBlock(const std::string& domain);
    void recordFinding(const Finding& f, bool blocked, base::Clock::time_point now);
    void offered(bool queued);
    void noteDrop(std::uint64_t lost);

    Settings settings() const;
    void publish(const intel::Config& c);

    store::Store* const store_;
    const base::Clock& clock_;
    const std::function<bool(const std::string&)> onAutoBlock_;
    const std::function<bool(std::string_view)> denied_;
    const std::function<void(std::int64_t, const Finding&)> onTriage_;
    const std::function<bool(std::string_view, std::string_view)> allowed_;
    const std::function<void(std::string_view)> log_;

    std::atomic<std::uint32_t> packed_{0};
    std::mutex setMu_;  // one SetConfig at a time, so memory and table agree

    BehaviorTracker behavior_;
    std::mutex blockMu_;  // one auto-block at a time: a name is asked for once
    Dedup dedup_;         // consumer thread only
    ScoreMemo memo_;      // consumer thread only

    std::mutex qmu_;
    std::condition_variable_any qcv_;
    std::vector<model::Query> ring_;  // capacity slots, count_ of them from head_
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::deque<Finding> records_;  // CheckSync's events, stored by the consumer
    const std::size_t recordCapacity_;
    std::uint64_t accepted_ = 0;  // items queued so far
    std::uint64_t handled_ = 0;   // items handled (or dropped at stop) so far
    bool running_ = false;
    std::condition_variable idle_;  // handled_ moved or the consumer ended

    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::int64_t> lastDropLogMs_;

    std::jthread consumer_;  // last: joined before the members it uses go
};

}  // namespace wardlet::intel
