#pragma once

// Short tasks that a hook starts without waiting for them (persisting a
// run-time block, triaging a finding, an auto-block): one worker thread
// behind a bounded queue. Posting never blocks; a full queue drops the task
// and counts it, so a burst of hook calls on DNS threads can neither stall
// them nor grow memory without bound. Destruction runs what is queued, then
// joins: nothing posted outlives what it touches.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace wardlet::base {

class TaskQueue {
public:
    explicit TaskQueue(std::size_t capacity);
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // False when the queue was full (the task is dropped and counted) or is
    // closing.
    bool Post(std::function<void()> task);
    std::uint64_t Dropped() const;

private:
    void run(std::stop_token stop);

    const std::size_t capacity_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<std::function<void()>> queue_;
    std::uint64_t dropped_ = 0;
    bool closing_ = false;
    std::jthread worker_;  // last: it starts once the rest is built
};

}  // namespace wardlet::base
