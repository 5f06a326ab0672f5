#include "dns/server.hpp"

#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/cpus.hpp"
#include "base/ip.hpp"
#include "dns/upstream_address.hpp"

namespace wardlet::dns {
namespace asio = boost::asio;

namespace {

constexpr int kFallbackBuffer = 1024 * 1024;

struct ListenAddr {
    asio::ip::address ip;
    std::uint16_t port = 0;
    bool wildcard = false;
};

Result<ListenAddr> resolveListen(std::string_view address) {
    auto hp = base::splitHostPort(address);
    if (!hp) return fail(hp.error());
    ListenAddr out;
    if (!hp->port.empty()) {
        unsigned long p = 0;
        for (char c : hp->port) {
            if (c < '0' || c > '9' || p > 65535) return fail(fmt::format("address {}: unknown port", address));
            p = p * 10 + static_cast<unsigned long>(c - '0');
        }
        if (p > 65535) return fail(fmt::format("address {}: invalid port", address));
        out.port = static_cast<std::uint16_t>(p);
    }
    if (hp->host.empty()) {
        out.ip = asio::ip::address_v6::any();  // both families on one dual-stack socket
        out.wildcard = true;
        return out;
    }
    boost::system::error_code ec;
    out.ip = asio::ip::make_address(hp->host, ec);
    if (ec) {
        auto addrs = resolveHostSystem(hp->host);
        if (!addrs || addrs->empty()) return fail(fmt::format("lookup {}: no such host", hp->host));
        out.ip = asio::ip::make_address(base::formatIP(addrs->front()));
    }
    if (out.ip.is_v6() && out.ip.to_v6().is_v4_mapped())
        out.ip = asio::ip::make_address_v4(asio::ip::v4_mapped, out.ip.to_v6());
    out.wildcard = out.ip.is_unspecified();
    return out;
}

// Sets a socket buffer: the size asked, else 1 MiB, else the system default.
// Linux silently caps SO_RCVBUF/SO_SNDBUF at its configured maximum; with the
// privilege to exceed it the forced variant gets the size asked.
void setBuffer(int fd, int opt, int force, int bytes) {
    if (::setsockopt(fd, SOL_SOCKET, opt, &bytes, sizeof(bytes)) != 0) {
        int fallback = kFallbackBuffer;
        ::setsockopt(fd, SOL_SOCKET, opt, &fallback, sizeof(fallback));
        return;
    }
    int got = 0;
    socklen_t len = sizeof(got);
    // The kernel reports twice the size it keeps.
    if (::getsockopt(fd, SOL_SOCKET, opt, &got, &len) == 0 && got / 2 < bytes)
        ::setsockopt(fd, SOL_SOCKET, force, &bytes, sizeof(bytes));
}

Result<int> openUDP(const ListenAddr& la, std::uint16_t port, bool share, int buffer, std::string_view address) {
    const bool v6 = la.ip.is_v6();
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    auto err = [&](std::string_view op) {
        int e = errno;
        if (fd >= 0) ::close(fd);
        std::string why = std::strerror(e);
        if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        return fail(fmt::format("listen udp {}: {}: {}", address, op, why));
    };
    if (fd < 0) return err("socket");
    int on = 1;
    if (share && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0) return err("setsockopt");
    setBuffer(fd, SO_RCVBUF, SO_RCVBUFFORCE, buffer);
    setBuffer(fd, SO_SNDBUF, SO_SNDBUFFORCE, buffer);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
        int off = 0;
        if (la.wildcard) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
        auto& sin6 = reinterpret_cast<sockaddr_in6&>(ss);
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = htons(port);
        auto b = la.ip.to_v6().to_bytes();
        std::memcpy(&sin6.sin6_addr, b.data(), 16);
        sin6.sin6_scope_id = la.ip.to_v6().scope_id();
        len = sizeof(sin6);
    } else {
        auto& sin = reinterpret_cast<sockaddr_in&>(ss);
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = htonl(la.ip.to_v4().to_uint());
        len = sizeof(sin);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return err("bind");
    return fd;
}

// The kernel picks a port-sharing socket by the client's address and port, so
// one client (or a few) keeps a single listener busy while the others idle.
// This hands each datagram to a socket of the group at random instead; when the
// kernel refuses the program, its own choice stays.
void spreadOverGroup(int fd, int sockets) {
    sock_filter code[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_RANDOM)},
        {BPF_ALU | BPF_MOD | BPF_K, 0, 0, static_cast<std::uint32_t>(sockets)},
        {BPF_RET | BPF_A, 0, 0, 0},
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
    (void)::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &prog, sizeof(prog));
}

std::uint16_t localPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(ss).sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in&>(ss).sin_port);
}

constexpr int kEphemeralTries = 8;

bool tcpPortFree(const asio::ip::address& ip, std::uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io);
    const asio::ip::tcp::endpoint ep(ip, port);
    boost::system::error_code ec;
    probe.open(ep.protocol(), ec);
    if (!ec) probe.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) probe.bind(ep, ec);
    return !ec;
}

}  // namespace

Result<std::unique_ptr<Server>> StartWithOptions(std::string_view address, QueryHandler& handler, int listeners,
                                                 int bufferBytes) {
    auto la = resolveListen(address);
    if (!la) return fail(la.error());
    if (bufferBytes < 1) bufferBytes = kDefaultSocketBuffer;
    if (la->port == 0) {
        listeners = 1;  // sockets on an ephemeral port cannot share it
    } else if (listeners < 1) {
        listeners = std::clamp(base::UsableCpus(), 1, 8);  // the CPUs this process may run on
    }

    std::vector<int> fds;
    std::uint16_t port = la->port;
    // An ephemeral UDP port says nothing of the TCP port of the same number,
    // which another socket may hold: a few fresh UDP ports are tried for one
    // whose TCP twin is free too.
    for (int attempt = 1;; ++attempt) {
        for (int i = 0; i < listeners; ++i) {
            auto fd = openUDP(*la, port, listeners > 1, bufferBytes, address);
            if (!fd) {
                for (int f : fds) ::close(f);
                return fail(fd.error());
            }
            fds.push_back(*fd);
            port = localPort(*fd);
        }
        if (la->port != 0 || attempt == kEphemeralTries || tcpPortFree(la->ip, port)) break;
        for (int f : fds) ::close(f);
        fds.clear();
        port = 0;
    }
    if (listeners > 1) spreadOverGroup(fds.front(), listeners);

    std::unique_ptr<Server> srv(new Server(handler));
    srv->port_ = port;
    for (int fd : fds) {
        srv->udps_.push_back(std::make_unique<UdpListener>(fd, la->wildcard, handler));
        srv->udps_.back()->Start();
    }
    srv->tcp_ = std::make_unique<TcpListener>(asio::ip::tcp::endpoint(la->ip, port), handler);
    srv->tcp_->Start();
    return srv;
}

Result<std::unique_ptr<Server>> Start(std::string_view address, QueryHandler& handler) {
    return StartWithOptions(address, handler, 0, 0);
}

Server::~Server() { Shutdown(); }

void Server::Shutdown() {
    if (shut_) return;
    shut_ = true;
    for (auto& u : udps_) u->Stop();
    tcp_->Stop();
    for (auto& u : udps_) u->Join();
    tcp_->Join();
    handler_.Close();
}

}  // namespace wardlet::dns
