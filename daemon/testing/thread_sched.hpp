#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace wardlet::testing {

// How the kernel schedules one thread.
struct ThreadSched {
    int policy = -1;            // SCHED_OTHER, SCHED_BATCH, ...; -1: not readable
    std::uint64_t sliceNs = 0;  // the slice it asked for; 0 on kernels that report none
    int nice = 0;
};

// Thread tid's scheduling (0: the calling thread).
ThreadSched threadSched(pid_t tid = 0);

// How often thread tid of this process has given up its cpu to wait (for a lock,
// a condition, a timer), from the kernel's count; 0 when it cannot be read.
std::uint64_t voluntarySwitches(pid_t tid);

// The ids of process pid's threads named name (as `top -H` shows them).
std::vector<pid_t> threadsNamed(pid_t pid, std::string_view name);

}  // namespace wardlet::testing
