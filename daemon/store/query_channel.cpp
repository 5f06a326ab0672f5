#include "store/query_channel.hpp"

namespace wardlet::store {

QueryChannel::QueryChannel(std::size_t capacity) : ring_(capacity) {}

bool QueryChannel::TrySend(model::Query q) {
    std::unique_lock lock(mu_);
    if (count_ == ring_.size()) {
        ++dropped_;
        return false;
    }
    ring_[(head_ + count_) % ring_.size()] = std::move(q);
    ++count_;
    // Only a waiting consumer needs the wake-up; a busy one finds the record.
    bool wake = waiting_;
    lock.unlock();
    if (wake) ready_.notify_one();
    return true;
}

std::size_t QueryChannel::TrySendAll(std::span<const model::Query> qs) {
    std::unique_lock lock(mu_);
    const std::size_t fit = std::min(qs.size(), ring_.size() - count_);
    for (std::size_t i = 0; i < fit; ++i) ring_[(head_ + count_ + i) % ring_.size()] = qs[i];
    count_ += fit;
    const std::size_t lost = qs.size() - fit;
    dropped_ += lost;
    bool wake = waiting_ && fit > 0;
    lock.unlock();
    if (wake) ready_.notify_one();
    return lost;
}

std::uint64_t QueryChannel::Dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
}

std::size_t QueryChannel::Size() const {
    std::lock_guard lock(mu_);
    return count_;
}

std::size_t QueryChannel::takeLocked(std::vector<model::Query>& out, std::size_t max) {
    std::size_t n = std::min(max, count_);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(std::move(ring_[head_]));
        head_ = (head_ + 1) % ring_.size();
    }
    count_ -= n;
    return n;
}

std::size_t QueryChannel::Receive(std::vector<model::Query>& out, std::size_t max,
                                  std::stop_token stop,
                                  std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    waiting_ = true;
    ready_.wait_until(lock, stop, deadline, [&] { return count_ > 0; });
    waiting_ = false;
    return takeLocked(out, max);
}

std::size_t QueryChannel::TryReceive(std::vector<model::Query>& out, std::size_t max) {
    std::lock_guard lock(mu_);
    return takeLocked(out, max);
}

}  // namespace wardlet::store
