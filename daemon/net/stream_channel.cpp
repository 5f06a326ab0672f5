#include "net/stream_channel.hpp"

namespace wardlet::net {

bool StreamChannel::Push(std::string chunk) {
    std::lock_guard lock(mu_);
    if (closed_ || ended_) return false;
    queue_.push_back(std::move(chunk));
    if (queue_.size() == 1 && wake_) wake_();
    return true;
}

void StreamChannel::CloseWrites() {
    std::lock_guard lock(mu_);
    if (closed_ || ended_) return;
    closed_ = true;
    if (queue_.empty() && wake_) wake_();
}

std::size_t StreamChannel::Pending() const {
    std::lock_guard lock(mu_);
    return queue_.size() + inFlight_;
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
    b.chunks.swap(queue_);
    inFlight_ += b.chunks.size();
    b.last = closed_;
    return b;
}

void StreamChannel::Sent() {
    std::lock_guard lock(mu_);
    if (inFlight_ > 0) --inFlight_;
}

void StreamChannel::End() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mu_);
        if (ended_) return;
        ended_ = true;
        queue_.clear();
        inFlight_ = 0;
        wake_ = nullptr;
        callbacks.swap(onEnd_);
    }
    for (auto& fn : callbacks) fn();
}

}  // namespace wardlet::net
