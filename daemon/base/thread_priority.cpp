#include "base/thread_priority.hpp"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace wardlet::base {

void yieldCpuShare(int steps) {
#if defined(__linux__)
    // On Linux a thread id names one thread to setpriority; raising one's own
    // nice value needs no privilege.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (errno != 0) return;
    (void)::setpriority(PRIO_PROCESS, tid, std::min(now + steps, 19));
#else
    (void)steps;
#endif
}

}  // namespace wardlet::base
