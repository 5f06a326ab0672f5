/*
 * Makes one UDP exchange on a socket of its own: sends the query, waits for a single datagram and
 * closes the socket before judging the result. A timeout, a receive error and an empty reply all
 * become no value.
 */
#include "testing/udp_ask.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wardlet::testing {

std::optional<Bytes> AskUDP(const std::string& ip, std::uint16_t port, const Bytes& query,
                            std::chrono::milliseconds timeout) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // Splits whole milliseconds: 1500 gives 1 s and 500000 us. Zero would switch the limit off and
    // let recv wait for ever.
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    Bytes buf(4096);
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

}  // namespace wardlet::testing
