/*
 * Holds the one real clock, built on the first call; the language makes that initialization
 * thread-safe.
 */
#include "base/clock.hpp"

namespace wardlet::base {

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace wardlet::base
