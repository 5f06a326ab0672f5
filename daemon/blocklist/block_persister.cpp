/*
 * Hands names from callers to the store callback through a deque guarded by mu_, with a single
 * worker that releases the lock while it stores so callers can keep queueing.
 */
#include "blocklist/block_persister.hpp"

#include "base/log.hpp"
#include "base/strings.hpp"

namespace wardlet::blocklist {

BlockPersister::BlockPersister(Store store, std::size_t capacity)
    : store_(std::move(store)), capacity_(capacity), worker_([this](std::stop_token st) { run(st); }) {}

BlockPersister::~BlockPersister() {
    worker_.request_stop();
    worker_.join();
}

void BlockPersister::Enqueue(std::string_view name) {
    {
        std::lock_guard lock(mu_);
        if (queue_.size() >= capacity_) {
            ++dropped_;
            return;
        }
        queue_.emplace_back(name);
    }
    cv_.notify_one();
}

std::uint64_t BlockPersister::Dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
}

void BlockPersister::run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    for (;;) {
        // A stop request ends the wait even when names remain; they are still stored, and only an
        // empty queue ends the loop.
        cv_.wait(lock, stop, [&] { return !queue_.empty(); });
        if (queue_.empty()) return;  // stopped and drained
        std::string name = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // A failed store is logged and the name is not queued again.
        if (auto st = store_(name); !st) {
            base::logf("persist dynamic ad rule {}: {}", base::quote(name), st.error().message());
        }
        lock.lock();
    }
}

}  // namespace wardlet::blocklist
