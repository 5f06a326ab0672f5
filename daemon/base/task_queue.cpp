#include "base/task_queue.hpp"

namespace wardlet::base {

TaskQueue::TaskQueue(std::size_t capacity)
    : capacity_(capacity), worker_([this](std::stop_token st) { run(st); }) {}

TaskQueue::~TaskQueue() {
    {
        std::lock_guard lock(mu_);
        closing_ = true;
    }
    worker_.request_stop();
    worker_.join();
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

void TaskQueue::run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, stop, [&] { return !queue_.empty(); });
        if (queue_.empty()) return;  // stopped and drained
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace wardlet::base
