/*
 * A bounded ring under one mutex carries records from senders to the consumer, which takes them
 * oldest first. ready_ wakes the consumer when records arrive; room_ wakes senders when a take
 * frees slots or receiving ends. SendAll waits only between StartReceiving and StopReceiving, and
 * not while the consumer is marked stalled.
 */
#include "store/query_channel.hpp"

#include <utility>

namespace wardlet::store {

QueryChannel::QueryChannel(std::size_t capacity, std::chrono::milliseconds stallAfter)
    : stallAfter_(stallAfter), ring_(capacity) {}

bool QueryChannel::TrySend(model::Query q) {
    std::unique_lock lock(mu_);
    if (count_ == ring_.size()) {
        ++dropped_;
        return false;
    }
    // The first free slot, wrapping: with 4 slots, head_ 3 and count_ 2, it is (3 + 2) % 4 = 1.
    ring_[(head_ + count_) % ring_.size()] = std::move(q);
    ++count_;
    // Only a waiting consumer needs the wake-up; a busy one finds the record.
    bool wake = waiting_;
    lock.unlock();
    if (wake) ready_.notify_one();
    return true;
}

std::size_t QueryChannel::SendAll(std::span<model::Query> qs) {
    std::unique_lock lock(mu_);
    std::size_t sent = 0;
    for (;;) {
        const std::size_t fit = std::min(qs.size() - sent, ring_.size() - count_);
        for (std::size_t i = 0; i < fit; ++i) ring_[(head_ + count_ + i) % ring_.size()] = std::move(qs[sent + i]);
        count_ += fit;
        sent += fit;
        // Must come before the wait below, or a sleeping consumer would not learn of the records
        // that fill the ring.
        if (fit > 0 && waiting_) ready_.notify_one();
        if (sent == qs.size() || !receiving_ || stalled_) break;
        // Full: wait while the writer makes room; each take renews the wait.
        ++sendersWaiting_;
        // After StopReceiving this returns true, so the loop fills whatever room is left once more
        // before it breaks.
        const bool room = room_.wait_for(lock, stallAfter_, [&] { return count_ < ring_.size() || !receiving_; });
        --sendersWaiting_;
        if (!room) stalled_ = true;
    }
    const std::size_t lost = qs.size() - sent;
    dropped_ += lost;
    return lost;
}

void QueryChannel::StartReceiving() {
    std::lock_guard lock(mu_);
    receiving_ = true;
    stalled_ = false;
}

void QueryChannel::StopReceiving() {
    {
        std::lock_guard lock(mu_);
        receiving_ = false;
    }
    room_.notify_all();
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
    if (n > 0) {
        stalled_ = false;
        // Wakes all waiting senders, since one take can free room for several.
        if (sendersWaiting_ > 0) room_.notify_all();
    }
    return n;
}

std::size_t QueryChannel::Receive(std::vector<model::Query>& out, std::size_t max,
                                  std::stop_token stop,
                                  std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    waiting_ = true;
    // On a deadline or stop the ring may still be empty; takeLocked then returns 0.
    ready_.wait_until(lock, stop, deadline, [&] { return count_ > 0; });
    waiting_ = false;
    return takeLocked(out, max);
}

std::size_t QueryChannel::TryReceive(std::vector<model::Query>& out, std::size_t max) {
    std::lock_guard lock(mu_);
    return takeLocked(out, max);
}

}  // namespace wardlet::store
