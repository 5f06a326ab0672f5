#include "base/thread_role.hpp"

#if defined(__linux__)
#include <sched.h>

#include "base/sched_attr.hpp"
#endif

namespace wardlet::base {

void setThreadRole(ThreadRole role) {
#if defined(__linux__)
    // The current attributes are read first so the nice value stays.
    SchedAttr attr;
    if (!getSchedAttr(0, attr)) return;
    // A real-time or idle policy was chosen by whoever started the daemon.
    if (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH) return;
    attr.size = sizeof attr;
    attr.flags = 0;
    if (role == ThreadRole::Serving) {
        attr.policy = SCHED_OTHER;
        // Kernels before the slice-based fair scheduler ignore it.
        attr.runtime = std::chrono::nanoseconds(kServingSlice).count();
    } else {
        attr.policy = SCHED_BATCH;
        attr.runtime = 0;  // the default slice
    }
    (void)setSchedAttr(0, attr);
#else
    (void)role;
#endif
}

}  // namespace wardlet::base
