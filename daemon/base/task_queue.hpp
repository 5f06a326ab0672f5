#pragma once

// Short tasks that a hook starts without waiting for them (persisting a
// run-time block, triaging a finding, an auto-block): one worker thread
// behind a bounded queue. Posting never blocks; a full queue drops the task
// and counts it, so a burst of hook calls on DNS threads can neither stall
// them nor grow memory without bound. Destruction runs what is queued, then
// joins: nothing posted outlives what it touches. A queue with a name logs
// its drops too, from its worker: the first at once, then at most once a
// minute, and the rest when it closes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.hpp"

namespace wardlet::base {

class TaskQueue {
public:
    static constexpr std::chrono::minutes kReportEvery{1};

    struct Reporting {
        std::string name;  // empty: drops are only counted (the caller answers them)
        const Clock* clock = &systemClock();
    };
    explicit TaskQueue(std::size_t capacity);
    TaskQueue(std::size_t capacity, Reporting reporting);
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // False when the queue was full (the task is dropped and counted) or is
    // closing.
    bool Post(std::function<void()> task);
    std::uint64_t Dropped() const;

private:
    void run(std::stop_token stop);
    // The log line for the drops not logged yet, when due (or forced); under mu_.
    std::optional<std::string> report(bool force);

    const std::size_t capacity_;
    const Reporting reporting_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<std::function<void()>> queue_;
    std::uint64_t dropped_ = 0;
    std::uint64_t reported_ = 0;
    std::optional<Clock::time_point> lastReport_;
    bool closing_ = false;
    std::jthread worker_;  // last: it starts once the rest is built
};

}  // namespace wardlet::base
