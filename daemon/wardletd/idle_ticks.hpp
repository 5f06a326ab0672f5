#pragma once

#include <cstdint>

namespace wardlet::wardletd {

// Tells, once per idle stretch, when a count of handled queries has stood
// still for a number of ticks in a row: what a daemon holds only to answer
// faster can go then, and comes back with the next queries.
class IdleTicks {
public:
    explicit IdleTicks(std::uint64_t ticks) : ticks_(ticks) {}

    // One tick, with the count as it is now. True on the tick that makes
    // the stretch ticks long; a moved count starts a new stretch.
    bool Tick(std::uint64_t count) {
        if (count != last_) {
            last_ = count;
            still_ = 0;
            return false;
        }
        return ++still_ == ticks_;
    }

private:
    const std::uint64_t ticks_;
    std::uint64_t last_ = 0;
    std::uint64_t still_ = 0;
};

}  // namespace wardlet::wardletd
