#pragma once

#include <atomic>
#include <chrono>

namespace wardlet::base {

// Wall-clock time behind an interface, so behaviour that depends on time (TTL
// ageing, pauses, rate limits) is tested without sleeping.
class Clock {
public:
    using time_point = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point Now() const = 0;
};

class SystemClock final : public Clock {
public:
    time_point Now() const override { return std::chrono::system_clock::now(); }
};

// The process-wide real clock.
const Clock& systemClock();

// A clock that moves only when told to; safe to read from any thread.
class FakeClock final : public Clock {
public:
    explicit FakeClock(time_point start = time_point(std::chrono::seconds(1'700'000'000)))
        : now_(start.time_since_epoch().count()) {}

    time_point Now() const override {
        return time_point(time_point::duration(now_.load(std::memory_order_acquire)));
    }
    void Set(time_point t) { now_.store(t.time_since_epoch().count(), std::memory_order_release); }
    void Advance(std::chrono::nanoseconds d) {
        now_.fetch_add(std::chrono::duration_cast<time_point::duration>(d).count(),
                       std::memory_order_acq_rel);
    }

private:
    std::atomic<time_point::rep> now_;
};

}  // namespace wardlet::base
