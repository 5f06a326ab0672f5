#pragma once

// The kernel's struct sched_attr (its first published layout) and the two
// calls that take it. glibc wraps neither, and <linux/sched/types.h> cannot be
// included beside <sched.h>: both define struct sched_param.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

namespace wardlet::base {

struct SchedAttr {
    std::uint32_t size = sizeof(SchedAttr);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;  // for the fair policies: the slice asked for, in ns
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
    std::uint32_t utilMin = 0;
    std::uint32_t utilMax = 0;
};
static_assert(sizeof(SchedAttr) == 56);

// tid 0: the calling thread. False when the kernel refuses.
inline bool getSchedAttr(pid_t tid, SchedAttr& attr) {
    return ::syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) == 0;
}
inline bool setSchedAttr(pid_t tid, const SchedAttr& attr) {
    return ::syscall(SYS_sched_setattr, tid, &attr, 0) == 0;
}

}  // namespace wardlet::base
