/*
 * Runs posted tasks one at a time, in posting order, on a single worker thread. Post and the
 * worker meet at queue_ under mu_: Post appends and signals cv_, and the worker takes the front
 * task and releases the lock while running it, so a task may itself call Post. Both sides also
 * share the drop counters, from which report builds its log line.
 */
#include "base/task_queue.hpp"

#include "base/log.hpp"
#include "base/thread_role.hpp"

namespace wardlet::base {

TaskQueue::TaskQueue(std::size_t capacity) : TaskQueue(capacity, Reporting{}) {}

TaskQueue::TaskQueue(std::size_t capacity, Reporting reporting)
    : capacity_(capacity), reporting_(std::move(reporting)), worker_([this](std::stop_token st) { run(st); }) {}

TaskQueue::~TaskQueue() {
    {
        // closing_ goes up before the stop request, so no Post can add a task after the worker has
        // found the queue empty and returned.
        std::lock_guard lock(mu_);
        closing_ = true;
    }
    worker_.request_stop();
    worker_.join();
    std::optional<std::string> note;
    {
        std::lock_guard lock(mu_);
        note = report(true);
    }
    if (note) logLine(*note);
}

bool TaskQueue::Post(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        if (closing_) return false;
        if (queue_.size() >= capacity_) {
            ++dropped_;
            return false;
        }
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
}

std::uint64_t TaskQueue::Dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
}

std::optional<std::string> TaskQueue::report(bool force) {
    if (reporting_.name.empty() || dropped_ == reported_) return std::nullopt;
    const auto now = reporting_.clock->Now();
    if (!force && lastReport_ && now - *lastReport_ < kReportEvery) return std::nullopt;
    // Only the drops since the last line are given: with 2 logged and 3 more since, dropped_ is 5,
    // reported_ is 2 and the line says 3.
    std::string note = fmt::format("{}: queue full ({} tasks), {} dropped", reporting_.name, capacity_, dropped_ - reported_);
    reported_ = dropped_;
    lastReport_ = now;
    return note;
}

void TaskQueue::run(std::stop_token stop) {
    // Whatever a hook left for later can wait for a listener.
    setThreadRole(ThreadRole::Background);
    std::unique_lock lock(mu_);
    for (;;) {
        auto ready = [&] { return !queue_.empty(); };
        // Drops held back by the once-a-minute rule are logged when due, busy or not.
        if (dropped_ != reported_) cv_.wait_for(lock, stop, kReportEvery, ready);
        else cv_.wait(lock, stop, ready);
        if (auto note = report(false)) {
            // Not under the lock: a slow standard error must not hold up Post.
            lock.unlock();
            logLine(*note);
            lock.lock();
        }
        if (queue_.empty()) {
            // A stop request ends the waits early, but the worker returns only here, so tasks
            // still queued run first.
            if (stop.stop_requested()) return;  // stopped and drained
            continue;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace wardlet::base
