/*
 * Hands out a fixed number of slots under one mutex and queues callers that find none free. A
 * released slot goes straight to the oldest waiter, so free_ stays 0 while anyone is queued and a
 * newcomer cannot overtake. Each waiter sleeps on its own alarm, which ends by expiry or by the
 * cancel that a grant posts.
 */
#include "dns/upstream_slots.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace wardlet::dns {

namespace asio = boost::asio;

UpstreamSlots::Slot UpstreamSlots::TryAcquire() {
    // With no limit the slot has no owner, so destroying it gives nothing back.
    if (max_ <= 0) return Slot(nullptr, true);
    std::lock_guard lock(mu_);
    if (free_ == 0) return Slot();
    --free_;
    return Slot(this, true);
}

asio::awaitable<UpstreamSlots::Slot> UpstreamSlots::Acquire(std::chrono::nanoseconds wait) {
    if (Slot s = TryAcquire()) co_return s;
    auto waiter = std::make_shared<Waiter>(timers_, co_await asio::this_coro::executor);
    {
        std::lock_guard lock(mu_);
        if (free_ > 0) {  // freed between the two looks
            --free_;
            co_return Slot(this, true);
        }
        waiter->alarm->ExpiresAt(timers_.Now() + std::chrono::duration_cast<Timers::time_point::duration>(wait));
        waiters_.push_back(waiter);
    }
    co_await waiter->alarm->Wait();
    std::lock_guard lock(mu_);
    // granted decides, not how the wait ended: a grant racing with the expiry has already left the
    // queue, and its slot would be lost if not taken here.
    if (waiter->granted) co_return Slot(this, true);
    std::erase(waiters_, waiter);
    co_return Slot();
}

void UpstreamSlots::release() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mu_);
        if (waiters_.empty()) {
            ++free_;
            return;
        }
        // Hand the slot straight to the oldest waiter.
        next = waiters_.front();
        waiters_.pop_front();
        next->granted = true;
    }
    asio::post(next->ex, [next] { next->alarm->Cancel(); });
}

int UpstreamSlots::InUse() {
    std::lock_guard lock(mu_);
    return max_ <= 0 ? 0 : max_ - free_;
}

}  // namespace wardlet::dns
