/*
 * Counts the processors in the calling thread's affinity mask, falling back to the hardware count,
 * and to 1 when that is unknown.
 */
#include "base/cpus.hpp"

#include <sched.h>

#include <thread>

namespace wardlet::base {

int UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        if (const int n = CPU_COUNT(&set); n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace wardlet::base
