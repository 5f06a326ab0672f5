#pragma once

// The limit on concurrent upstream lookups: a counting semaphore whose waiters wait
// asynchronously, on their own executor, for at most a given time.
//
// Public API (namespace wardlet::dns):
//   UpstreamSlots(max, timers) max <= 0: unlimited (every acquire succeeds at once);
//                              waits run on timers (timers.hpp)
//   TryAcquire()               a slot now, or none
//   Acquire(wait)              awaitable; a slot within wait, or none
//   Slot                       gives its slot back when destroyed

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "dns/timers.hpp"

namespace wardlet::dns {

class UpstreamSlots {
public:
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), held_(std::exchange(o.held_, false)) {}
        Slot& operator=(Slot&& o) noexcept {
            if (this != &o) {
                release();
                owner_ = std::exchange(o.owner_, nullptr);
                held_ = std::exchange(o.held_, false);
            }
            return *this;
        }
        ~Slot() { release(); }
        explicit operator bool() const { return held_; }

    private:
        friend class UpstreamSlots;
        Slot(UpstreamSlots* owner, bool held) : owner_(owner), held_(held) {}
        void release() {
            if (held_ && owner_) owner_->release();
            held_ = false;
        }
        UpstreamSlots* owner_ = nullptr;
        bool held_ = false;
    };

    explicit UpstreamSlots(int max, const Timers& timers = steadyTimers())
        : max_(max), timers_(timers), free_(max) {}

    Slot TryAcquire();
    boost::asio::awaitable<Slot> Acquire(std::chrono::nanoseconds wait);

    int InUse();

private:
    struct Waiter {
        Waiter(const Timers& timers, const boost::asio::any_io_executor& ex) : ex(ex), alarm(timers.MakeAlarm(ex)) {}
        boost::asio::any_io_executor ex;
        std::unique_ptr<Alarm> alarm;
        bool granted = false;  // guarded by mu_
    };
    void release();

    const int max_;
    const Timers& timers_;
    std::mutex mu_;
    int free_;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace wardlet::dns
