#include "testing/free_port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wardlet::testing {

std::uint16_t freePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int u = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(u, reinterpret_cast<sockaddr*>(&a), &len);
        int t = ::socket(AF_INET, SOCK_STREAM, 0);
        bool ok = ::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(t);
        ::close(u);
        if (ok) return ntohs(a.sin_port);
    }
    return 0;
}

}  // namespace wardlet::testing
