#include "localdns/mdns_lookup.hpp"

#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <deque>
#include <random>
#include <vector>

#include "base/file_io.hpp"
#include "dns/wire_build.hpp"
#include "platform/net_interfaces.hpp"

namespace wardlet::localdns {
namespace wire = dns::wire;
using Clock = std::chrono::steady_clock;

namespace {

// The longest a wait goes without looking at the stop request.
constexpr std::chrono::milliseconds kStopCheck{100};
// Responses larger than this are not expected on any link we use.
constexpr std::size_t kReadBuffer = 9000;

std::uint16_t queryID() {
    std::uint16_t id = 0;
    while (id == 0) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id) != 1) {
            // A failing generator is no reason to give up a look-up.
            id = static_cast<std::uint16_t>(std::random_device{}());
        }
    }
    return id;
}

// One target's socket, once its query is sent.
struct Asker {
    Asker(int fd, const Target& t) : fd(fd), target(&t) {}
    base::UniqueFd fd;
    const Target* target;
    bool open = true;
};

// Configures the socket for the target and sends the query. The TTL and the
// loopback of our own multicast are wishes: failing to set them costs nothing.
bool sendQuery(const Asker& a, std::span<const std::uint8_t> query) {
    const int fd = a.fd.get();
    const Target& t = *a.target;
    if (!a.fd.valid() || !t.dest.address().is_v4()) return false;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return false;
    ip_mreqn ifc{};
    ifc.imr_ifindex = static_cast<int>(t.ifIndex);
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifc, sizeof ifc) != 0) return false;
    const unsigned char ttl = 255, loop = 1;
    // Best effort: the defaults (TTL 1, loopback on) still reach the link.
    (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    ssize_t n;
    do {
        n = ::sendto(fd, query.data(), query.size(), 0, t.dest.data(), static_cast<socklen_t>(t.dest.size()));
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(query.size());
}

// Reads every datagram waiting on the socket; a decisive reply ends the reading.
// A read error other than "nothing more yet" drops the target out.
Match drain(Asker& a, std::vector<std::uint8_t>& buf, std::uint16_t id, const wire::Name& name,
            std::uint16_t qtype) {
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(a.fd.get(), buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                               &fromLen);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) a.open = false;
            return {};
        }
        auto sender = platform::sockaddrIP(reinterpret_cast<const sockaddr*>(&from));
        if (!sender || !acceptedSource(*sender, *a.target)) continue;
        Match m = readReply(std::span(buf.data(), static_cast<std::size_t>(n)), id, name, qtype);
        if (m.decisive()) return m;
    }
}

}  // namespace

Match mdnsLookup(std::stop_token stop, std::span<const Target> targets, const wire::Name& name, std::uint16_t qtype,
                 std::chrono::milliseconds timeout) {
    if (targets.empty() || stop.stop_requested()) return {};
    const auto deadline = Clock::now() + timeout;
    const std::uint16_t id = queryID();
    wire::Bytes query;
    if (wire::buildQuery(name, qtype, id, wire::QueryOptions{.rd = false}, query) != wire::WireError::kOk) return {};

    // A deque, so each socket stays where it was made.
    std::deque<Asker> askers;
    for (const auto& t : targets) {
        askers.emplace_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), t);
        if (!sendQuery(askers.back(), query)) askers.pop_back();
    }

    std::vector<std::uint8_t> buf(kReadBuffer);
    std::vector<pollfd> fds;
    std::vector<Asker*> polled;
    for (;;) {
        fds.clear();
        polled.clear();
        for (auto& a : askers) {
            if (!a.open) continue;
            fds.push_back({.fd = a.fd.get(), .events = POLLIN, .revents = 0});
            polled.push_back(&a);
        }
        if (fds.empty() || stop.stop_requested()) return {};
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return {};
        const auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(left), kStopCheck);
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) return {};
        for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            if (Match m = drain(*polled[i], buf, id, name, qtype); m.decisive()) return m;
        }
    }
}

}  // namespace wardlet::localdns
