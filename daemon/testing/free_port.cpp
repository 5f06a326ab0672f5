#include "testing/free_port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace wardlet::testing {
namespace {

// The lowest port the kernel hands out to sockets bound to port 0.
int ephemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > 20000 ? low : 32768;
}

bool freeForBoth(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int t = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(t);
    ::close(u);
    return ok;
}

}  // namespace

// Below the ephemeral range, so no socket of a test running beside this one is
// given the port by the kernel between this check and its use; each process
// starts at its own place so parallel tests rarely ask for the same one, and
// goes on from its last answer, so two ports asked before either is bound
// differ.
std::uint16_t freePort() {
    constexpr int kLowest = 10000;
    static const int span = ephemeralLow() - kLowest;
    static std::atomic<long> next{::getpid() * 7919L};
    for (int i = 0; i < span; ++i) {
        const auto port = static_cast<std::uint16_t>(kLowest + next.fetch_add(97) % span);
        if (freeForBoth(port)) return port;
    }
    return 0;
}

}  // namespace wardlet::testing
