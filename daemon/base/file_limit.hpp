#pragma once

// The process's limit on open files, raised once at start-up.

#include <sys/resource.h>

#include <algorithm>

namespace wardlet::base {

// Each DNS event loop keeps a few dozen upstream sockets per resolver beside
// the listeners' and the clients' connections, more than the soft limit many
// systems start a service with (1024, or 256 on macOS): the soft limit is raised
// to the hard one, at most kOpenFiles.
inline constexpr rlim_t kOpenFiles = 65536;

inline void raiseFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    const rlim_t want = lim.rlim_max == RLIM_INFINITY ? kOpenFiles : std::min(lim.rlim_max, kOpenFiles);
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= want) return;
    lim.rlim_cur = want;
    // A refusal keeps the limit there was; a socket that cannot be opened then
    // fails its ask with that error.
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace wardlet::base
