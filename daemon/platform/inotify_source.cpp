/*
 * Turns file system and routing notifications into ChangeEvents by polling three descriptors
 * together. Watch hands out the inotify descriptors that later come back in the events; Wait
 * blocks, drains what is ready and returns it as one batch. No value means stop or failure, while
 * an empty batch can be a time-out or an interrupted poll.
 */
#include "platform/inotify_source.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wardlet::platform {
namespace {

// The kernel reports IN_IGNORED and IN_UNMOUNT without being asked, so the masks below leave them
// out. IN_IGNORED also follows inotify_rm_watch, so Unwatch can itself lead to a gone event.
constexpr std::uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
constexpr std::uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kDirMask = kFileMask | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

base::UniqueFd routingSocket() {
    base::UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd.valid()) return fd;
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return base::UniqueFd();
    return fd;
}

}  // namespace

InotifySource::InotifySource(bool network)
    : inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
      netlink_(network ? routingSocket() : base::UniqueFd()),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

int InotifySource::Watch(const std::filesystem::path& path, bool directory) {
    if (!inotify_.valid()) return -1;
    // Watching the same inode again returns the same descriptor and replaces its mask.
    return ::inotify_add_watch(inotify_.get(), path.c_str(), directory ? kDirMask : kFileMask);
}

void InotifySource::Unwatch(int watch) {
    if (inotify_.valid() && watch >= 0) (void)::inotify_rm_watch(inotify_.get(), watch);  // may be gone already
}

std::optional<std::vector<ChangeEvent>> InotifySource::Wait(std::stop_token stop,
                                                            std::optional<std::chrono::milliseconds> timeout) {
    if (!wake_.valid()) return std::nullopt;
    // Runs at once if stop was already requested. Its destructor waits for a callback in progress,
    // so wake_ is not written to after Wait returns.
    std::stop_callback wake(stop, [this] {
        std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    });
    if (stop.stop_requested()) return std::nullopt;
    // poll skips negative descriptors, which is how a missing inotify or netlink part stays
    // silent.
    pollfd fds[3] = {{wake_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}, {netlink_.get(), POLLIN, 0}};
    int n = ::poll(fds, 3, timeout ? static_cast<int>(timeout->count()) : -1);
    if (n < 0) {
        if (errno == EINTR) return std::vector<ChangeEvent>{};
        return std::nullopt;
    }
    // Stop wins over pending events. The eventfd is not read, so it stays readable for later waits
    // too.
    if (fds[0].revents) return std::nullopt;
    std::vector<ChangeEvent> out;
    if (fds[1].revents) {
        alignas(inotify_event) char buf[8192];
        for (;;) {
            ssize_t len = ::read(inotify_.get(), buf, sizeof buf);
            if (len <= 0) break;
            for (ssize_t at = 0; at < len;) {
                inotify_event ev;
                std::memcpy(&ev, buf + at, sizeof ev);
                out.push_back({.watch = ev.wd, .network = false, .gone = (ev.mask & kGone) != 0});
                // The name after the header has a variable, padded length; ev.len covers the
                // padding, so this lands on the next record.
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev.len);
            }
        }
    }
    if (fds[2].revents) {
        // Drained in one go: a storm of routing messages costs one wake-up.
        char buf[4096];
        // The bound keeps a steady stream from holding the loop; messages left over make the next
        // poll return at once.
        for (int i = 0; i < 64 && ::recv(netlink_.get(), buf, sizeof buf, 0) > 0; ++i) {
        }
        out.push_back({.watch = -1, .network = true, .gone = false});
    }
    return out;
}

}  // namespace wardlet::platform
