#pragma once

// The time source of resolution: the clock that hedge pacing and round-trip times read,
// and the alarms a lookup waits on. The real one is the steady clock with Asio timers;
// tests swap in dns/testing/fake_timers.hpp, whose time moves only when told to, so the
// pacing of asks is checked exactly instead of in wall-clock windows.
//
// Public API (namespace wardlet::dns):
//   Timers::Now()                    the current time of this source
//   Timers::MakeAlarm(ex)            an alarm whose waits complete on executor ex
//   Alarm::ExpiresAt(at)             arms it (time_point::max(): no expiry, only Cancel)
//   Alarm::Wait()                    awaitable; ends at expiry or Cancel, never throws
//   Alarm::Cancel()                  ends the wait in progress (call on the alarm's executor)
//   steadyTimers()                   the process-wide real source
//   sleepFor(timers, d)              awaitable; waits d on the caller's executor

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace wardlet::dns {

class Alarm {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Alarm() = default;
    // Arming cancels a wait in progress, as re-arming an Asio timer does.
    virtual void ExpiresAt(time_point at) = 0;
    virtual boost::asio::awaitable<void> Wait() = 0;
    virtual void Cancel() = 0;
};

class Timers {
public:
    using time_point = Alarm::time_point;
    virtual ~Timers() = default;
    virtual time_point Now() const = 0;
    virtual std::unique_ptr<Alarm> MakeAlarm(const boost::asio::any_io_executor& ex) const = 0;
};

const Timers& steadyTimers();

boost::asio::awaitable<void> sleepFor(const Timers& timers, std::chrono::nanoseconds d);

}  // namespace wardlet::dns
