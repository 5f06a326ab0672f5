#pragma once

#include <chrono>
#include <stop_token>

namespace wardlet::base {

// Cancellation and deadline of one operation, handed down to every blocking
// step it makes (downloads, rebuilds).
struct Context {
    using Clock = std::chrono::steady_clock;

    std::stop_token stop;
    Clock::time_point deadline = Clock::time_point::max();

    // A copy whose deadline is at most d from now.
    Context withTimeout(Clock::duration d) const {
        Context c = *this;
        auto limit = Clock::now() + d;
        if (limit < c.deadline) c.deadline = limit;
        return c;
    }
    bool done() const { return stop.stop_requested() || Clock::now() >= deadline; }
};

}  // namespace wardlet::base
