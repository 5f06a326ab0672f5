#include "store/query_channel.hpp"

namespace wardlet::store {

QueryChannel::QueryChannel(std::size_t capacity) : capacity_(capacity) {}

bool QueryChannel::TrySend(model::Query q) {
    std::unique_lock lock(mu_);
    if (queue_.size() >= capacity_) {
        ++dropped_;
        return false;
    }
    queue_.push_back(std::move(q));
    // Only a waiting consumer needs the wake-up; a busy one finds the record.
    bool wake = waiting_;
    lock.unlock();
    if (wake) ready_.notify_one();
    return true;
}

std::uint64_t QueryChannel::Dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
}

std::size_t QueryChannel::Size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
}

std::size_t QueryChannel::takeLocked(std::vector<model::Query>& out, std::size_t max) {
    std::size_t n = std::min(max, queue_.size());
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    return n;
}

std::size_t QueryChannel::Receive(std::vector<model::Query>& out, std::size_t max,
                                  std::stop_token stop,
                                  std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    waiting_ = true;
    ready_.wait_until(lock, stop, deadline, [&] { return !queue_.empty(); });
    waiting_ = false;
    return takeLocked(out, max);
}

std::size_t QueryChannel::TryReceive(std::vector<model::Query>& out, std::size_t max) {
    std::lock_guard lock(mu_);
    return takeLocked(out, max);
}

}  // namespace wardlet::store
