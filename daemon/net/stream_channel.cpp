/*
 * Queues chunks between a stream's writer and the connection sending them. Push fills queue_, Take
 * empties it in one swap, and Sent lowers pending_ as taken chunks go out. CloseWrites lets queued
 * chunks leave first, while End drops them and runs the end callbacks.
 */
#include "net/stream_channel.hpp"

#include <algorithm>

namespace wardlet::net {

bool StreamChannel::Push(StreamChunk chunk) {
    std::lock_guard lock(mu_);
    if (closed_ || ended_) return false;
    pending_ += chunk.bytes.size();
    queue_.push_back(std::move(chunk));
    // Only the first chunk in an empty queue wakes the consumer: three pushes before a Take wake
    // it once, and that Take gets all three.
    if (queue_.size() == 1 && wake_) wake_();
    return true;
}

void StreamChannel::CloseWrites() {
    std::lock_guard lock(mu_);
    if (closed_ || ended_) return;
    closed_ = true;
    // With chunks still queued a wake-up was already due, and their Take reports the close through
    // last.
    if (queue_.empty() && wake_) wake_();
}

std::size_t StreamChannel::Pending() const {
    std::lock_guard lock(mu_);
    return pending_;
}

bool StreamChannel::Ended() const {
    std::lock_guard lock(mu_);
    return ended_;
}

void StreamChannel::OnEnd(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        if (!ended_) {
            onEnd_.push_back(std::move(fn));
            return;
        }
    }
    fn();
}

void StreamChannel::SetWake(std::function<void()> wake) {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
}

StreamChannel::Batch StreamChannel::Take() {
    std::lock_guard lock(mu_);
    Batch b;
    // pending_ stays as it is, since taken bytes count until Sent.
    b.chunks.swap(queue_);
    b.last = closed_;
    return b;
}

void StreamChannel::Sent(std::size_t bytes) {
    std::function<void()> drained;
    {
        std::lock_guard lock(mu_);
        if (ended_) return;
        pending_ -= std::min(bytes, pending_);
        // Copied out to run after the lock is released: a callback that calls Push would otherwise
        // deadlock on mu_.
        if (pending_ == 0) drained = drained_;
    }
    if (drained) drained();
}

void StreamChannel::OnDrained(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    drained_ = std::move(fn);
}

void StreamChannel::Abort() {
    {
        std::lock_guard lock(mu_);
        if (ended_) return;
        aborted_ = true;
        // Must come before End, which clears wake_.
        if (wake_) wake_();
    }
    End();
}

bool StreamChannel::Aborted() const {
    std::lock_guard lock(mu_);
    return aborted_;
}

void StreamChannel::End() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mu_);
        if (ended_) return;
        ended_ = true;
        queue_.clear();
        pending_ = 0;
        wake_ = nullptr;
        drained_ = nullptr;
        callbacks.swap(onEnd_);
    }
    for (auto& fn : callbacks) fn();
}

}  // namespace wardlet::net
