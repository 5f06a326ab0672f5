#pragma once

#include <cstdint>

namespace wardlet::testing {

// A TCP port on 127.0.0.1 whose connection attempts never complete: its
// accept queue is full and never emptied, so the kernel drops every further
// SYN and the caller's connect waits until its own time-out.
class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int listenFd_ = -1;
    int fillerFd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace wardlet::testing
