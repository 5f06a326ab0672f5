#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace wardlet::base {

// Waits until the time or until stop is requested, whichever comes first;
// true when the time came. Periodic tasks use it so a stop never waits for
// the next period.
inline bool SleepUntil(std::stop_token stop, std::chrono::steady_clock::time_point until) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_until(lock, stop, until, [] { return false; });
    return !stop.stop_requested();
}

inline bool SleepFor(std::stop_token stop, std::chrono::nanoseconds d) {
    return SleepUntil(std::move(stop), std::chrono::steady_clock::now() + d);
}

// Returns once stop is requested.
inline void WaitForStop(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
}

}  // namespace wardlet::base
