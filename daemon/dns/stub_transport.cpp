/*
 * Sends DNS queries over non-blocking sockets while the calling thread sits in short poll slices.
 * A query carries its question and ID beside the encoded message, so the UDP and TCP paths can
 * both put what arrives to judgeReply, whose verdict ends the wait or lets it go on. The UDP path
 * uses one socket for a whole batch and sends again on silence; the TCP path connects anew for its
 * single query and does not retry. Failures travel back as values, with different texts for a
 * time-out and a stop.
 */
#include "dns/stub_transport.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "dns/reply_match.hpp"
#include "dns/wire_build.hpp"

namespace wardlet::dns::stub {
namespace {

using std::chrono::milliseconds;

// How soon a stop request is noticed while a wait is under way.
constexpr milliseconds kStopCheck{100};

// Large enough that most answers fit in one datagram, small enough to pass
// links that drop fragments.
constexpr std::uint16_t kEdnsSize = 1232;

// TimedOut covers both the caller's own limit and the lookup deadline. A caller that must tell
// them apart looks at the clock afterwards, as UdpChannel::Exchange does.
enum class Wait { Ready, TimedOut, Stopped };

// Waits until fd is ready for events, until (capped by the deadline) passes or
// stop is requested, in slices so that the stop is seen promptly.
Wait waitFor(int fd, short events, SteadyClock::time_point until, const Limits& limits) {
    until = std::min(until, limits.deadline);
    for (;;) {
        // The stop comes before the clock, so a canceled lookup reports "canceled" even when its
        // time is also up. Both come before poll, so an expired limit wins over a socket that is
        // already ready.
        if (limits.stop.stop_requested()) return Wait::Stopped;
        const auto now = SteadyClock::now();
        if (now >= until) return Wait::TimedOut;
        // With 250 ms left and no event, the slices are 100, 100 and about 50 ms.
        const auto slice = std::min<SteadyClock::duration>(until - now, kStopCheck);
        pollfd p{fd, events, 0};
        // Rounding up matters at the end: 0.4 ms left becomes 1 ms, where rounding down would give
        // 0 and spin. A result of 0 or an interrupted poll goes round again and rechecks both
        // limits.
        const int n =
            ::poll(&p, 1, static_cast<int>(std::chrono::ceil<milliseconds>(slice).count()));
        // An error or hang-up on the socket is ready too: the next call reports it.
        if (n > 0) return Wait::Ready;
    }
}

Error waitError(Wait w) { return Error(w == Wait::Stopped ? "canceled" : "i/o timeout"); }

socklen_t socketAddress(const PlainEndpoint& ep, sockaddr_storage& ss) {
    ss = {};
    if (ep.ip.isV4()) {
        auto& sin = reinterpret_cast<sockaddr_in&>(ss);
        sin.sin_family = AF_INET;
        sin.sin_port = htons(ep.port);
        // An IPv4 address occupies bytes 12 to 15 of the 16-byte array, already in network order,
        // so it is copied without swapping.
        std::memcpy(&sin.sin_addr, ep.ip.bytes.data() + 12, 4);
        return sizeof(sockaddr_in);
    }
    auto& sin6 = reinterpret_cast<sockaddr_in6&>(ss);
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(ep.port);
    std::memcpy(&sin6.sin6_addr, ep.ip.bytes.data(), 16);
    return sizeof(sockaddr_in6);
}

// A non-blocking socket, connected (or connecting, for TCP) to the server.
Result<base::UniqueFd> connectedSocket(const PlainEndpoint& server, int type, const char* proto) {
    sockaddr_storage ss;
    const socklen_t len = socketAddress(server, ss);
    base::UniqueFd fd(::socket(ss.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fail(base::sysError("socket", proto, errno));
    // EINPROGRESS is no failure: the TCP handshake is still running, and ExchangeTCP learns its
    // outcome later from SO_ERROR.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ss), len) != 0 &&
        errno != EINPROGRESS)
        return fail(base::sysError("dial", proto, errno));
    return fd;
}

// Writes or reads exactly buf's bytes on a non-blocking stream socket.
Status transfer(int fd, std::span<std::uint8_t> buf, bool write, SteadyClock::time_point until,
                const Limits& limits) {
    std::size_t done = 0;
    // Each pass tries the call first and waits only when it would block. If 180 of 300 bytes
    // arrive, the next call asks for the other 120. An empty buffer succeeds without touching the
    // socket.
    while (done < buf.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE, which by default would end the daemon.
        const ssize_t n = write ? ::send(fd, buf.data() + done, buf.size() - done, MSG_NOSIGNAL)
                                : ::recv(fd, buf.data() + done, buf.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // The requested length is above zero here, so a read of 0 bytes means that the peer ended
        // the stream before the buffer was full.
        if (n == 0) return fail("read tcp: connection closed");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return fail(base::sysError(write ? "write" : "read", "tcp", errno));
        if (auto w = waitFor(fd, write ? POLLOUT : POLLIN, until, limits); w != Wait::Ready)
            return fail(waitError(w));
    }
    return {};
}

}  // namespace

// The question and ID must stay in step with msg, because replies are judged against these fields
// and not against the encoded bytes.
Result<StubQuery> StubQuery::Make(const wire::Name& name, std::uint16_t type) {
    StubQuery q;
    q.question = {.name = name, .type = type, .klass = wire::klass::IN};
    q.id = randomQueryID();
    if (auto e = wire::buildQuery(name, type, q.id, {.udpSize = kEdnsSize}, q.msg);
        e != wire::WireError::kOk)
        return fail(wire::errorText(e));
    return q;
}

// Connecting a UDP socket sends nothing, so success here does not show that the server is
// reachable; that comes out in Exchange.
Result<UdpChannel> UdpChannel::Open(const PlainEndpoint& server) {
    auto fd = connectedSocket(server, SOCK_DGRAM, "udp");
    if (!fd) return fail(fd.error());
    return UdpChannel(std::move(*fd));
}

std::vector<Result<wire::Bytes>> UdpChannel::Exchange(std::span<const StubQuery> queries,
                                                      milliseconds tryTimeout, int tries,
                                                      const Limits& limits) {
    // An empty optional means still waiting; a filled one holds the final reply or error and is
    // not overwritten.
    std::vector<std::optional<Result<wire::Bytes>>> got(queries.size());
    const auto waiting = [&] {
        return std::any_of(got.begin(), got.end(), [](const auto& g) { return !g; });
    };
    const auto settleOpen = [&](const Error& e) {
        for (auto& g : got)
            if (!g) g = fail(e);
    };

    wire::Bytes buf(wire::kMaxMessage);
    // With tries 3 and tryTimeout 2 s, sends go out at about 0, 2 and 4 s, and the open queries
    // fail at 6 s unless the deadline comes first. A tries value below 1 still sends once, and an
    // empty batch skips the loop.
    for (int sent = 0; waiting(); ++sent) {
        if (sent == std::max(tries, 1)) {
            settleOpen(Error("i/o timeout"));
            break;
        }
        for (std::size_t i = 0; i < queries.size() && waiting(); ++i) {
            if (got[i]) continue;
            // An error here is the server's (an ICMP error from an earlier send), so it
            // answers every query.
            if (::send(fd_.get(), queries[i].msg.data(), queries[i].msg.size(), 0) < 0)
                settleOpen(base::sysError("write", "udp", errno));
        }
        const auto tryEnd = SteadyClock::now() + tryTimeout;
        while (waiting()) {
            if (auto w = waitFor(fd_.get(), POLLIN, tryEnd, limits); w != Wait::Ready) {
                // The try's own time-out sends again; the deadline or a stop ends all.
                if (w == Wait::Stopped || SteadyClock::now() >= limits.deadline)
                    settleOpen(waitError(w));
                break;
            }
            const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
            if (n < 0) {
                // Readiness is only a hint: the kernel may drop a datagram with a bad checksum
                // after poll reported it, so the wait resumes with the same tryEnd.
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                // As for a send: nothing listens there, say.
                settleOpen(base::sysError("read", "udp", errno));
                break;
            }
            const std::span<const std::uint8_t> reply(buf.data(), static_cast<std::size_t>(n));
            // Replies may come in any order, so each is offered to the open queries in turn until
            // one does not discard it. If query 0 discards it and query 1 accepts, only got[1] is
            // filled; if all discard it, the wait goes on.
            for (std::size_t i = 0; i < queries.size(); ++i) {
                if (got[i]) continue;
                const auto verdict = judgeReply(reply, queries[i].id, queries[i].question);
                if (verdict == ReplyVerdict::Accept)
                    got[i] = wire::Bytes(reply.begin(), reply.end());
                if (verdict == ReplyVerdict::Malformed) got[i] = fail("malformed reply");
                if (verdict != ReplyVerdict::Discard) break;
            }
        }
    }
    // The loop ends only when no query is waiting or after settleOpen has filled the rest, so
    // every optional can be dereferenced.
    std::vector<Result<wire::Bytes>> out;
    out.reserve(got.size());
    for (auto& g : got) out.push_back(std::move(*g));
    return out;
}

Result<wire::Bytes> ExchangeTCP(const PlainEndpoint& server, const StubQuery& query,
                                SteadyClock::time_point until, const Limits& limits) {
    auto fd = connectedSocket(server, SOCK_STREAM, "tcp");
    if (!fd) return fail(fd.error());
    if (auto w = waitFor(fd->get(), POLLOUT, until, limits); w != Wait::Ready)
        return fail(waitError(w));
    int soError = 0;
    socklen_t len = sizeof(soError);
    // A failed connect makes the socket writable too, so only SO_ERROR tells success from, say, a
    // refusal.
    if (::getsockopt(fd->get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError != 0) return fail(base::sysError("dial", "tcp", soError));
    const int one = 1;
    // Without it the reply only comes later; the exchange still works.
    (void)::setsockopt(fd->get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

    // The length and message share one buffer so that they can leave in one send: a 45-byte query
    // becomes the bytes 0 and 45, then the message, 47 in all.
    wire::Bytes framed(2 + query.msg.size());
    wire::put16(framed, 0, static_cast<std::uint16_t>(query.msg.size()));
    std::copy(query.msg.begin(), query.msg.end(), framed.begin() + 2);
    if (auto st = transfer(fd->get(), framed, true, until, limits); !st) return fail(st.error());

    // A discarded reply leads to the next frame on the same connection. The until limit is not
    // renewed, so stray replies cannot prolong the exchange.
    for (;;) {
        std::array<std::uint8_t, 2> prefix;
        if (auto st = transfer(fd->get(), prefix, false, until, limits); !st)
            return fail(st.error());
        // The prefix is big-endian: bytes 1 and 44 give 1 * 256 + 44 = 300.
        wire::Bytes reply(static_cast<std::size_t>(prefix[0] << 8 | prefix[1]));
        if (auto st = transfer(fd->get(), reply, false, until, limits); !st)
            return fail(st.error());
        switch (judgeReply(reply, query.id, query.question)) {
            case ReplyVerdict::Discard:
                continue;
            case ReplyVerdict::Malformed:
                return fail("malformed reply");
            case ReplyVerdict::Accept:
                return reply;
        }
    }
}

}  // namespace wardlet::dns::stub
