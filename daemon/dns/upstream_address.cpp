/*
 * Checks resolver addresses given as text and rewrites them to one spelling, so two ways of
 * writing the same IP and port become the same string. An entry is trimmed, then tried as a DoH
 * URL, as a bare IP that gets port 53, and last as IP and port. The remote-target path builds on
 * that, refusing loopback and resolving host names. ParsePlainEndpoint goes the other way, from
 * canonical text to numbers to dial. No state is kept between calls.
 */
#include "dns/upstream_address.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/http_url.hpp"
#include "base/strings.hpp"

namespace wardlet::dns {
namespace {

using base::quote;

bool hasWhitespace(std::string_view s) {
    return s.find_first_of(" \t\r\n") != std::string_view::npos;
}

// A decimal port from 1 to 65535 (leading zeros allowed); 0 when it is not one.
int parsePort(std::string_view s) {
    if (s.empty()) return 0;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
        // Tested after each digit, so v stays below 655360 and a long run of digits cannot
        // overflow; "65536" stops here, while "053" gives 53.
        if (v > 65535) return 0;
    }
    return static_cast<int>(v);
}

std::string plainAddress(const base::IPAddr& ip, int port) {
    return base::joinHostPort(base::formatIP(ip), std::to_string(port));
}

// Drops brackets of either kind from both ends without pairing them. The result is a view into the
// caller's text.
std::string_view stripBrackets(std::string_view s) {
    while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool IsDoHUpstream(std::string_view address) {
    return address.starts_with("https://") || address.starts_with("http://");
}

// The port must be in the text, as no default is filled in here. Port 0 is refused along with
// unreadable ones, since parsePort returns 0 for both.
Result<PlainEndpoint> ParsePlainEndpoint(std::string_view address) {
    auto hp = base::splitHostPort(address);
    if (!hp) return fail(hp.error());
    auto ip = base::parseIP(hp->host);
    if (!ip) return fail(fmt::format("upstream {}: not an IP address", address));
    int port = parsePort(hp->port);
    if (port == 0) return fail(fmt::format("upstream {}: bad port", address));
    return PlainEndpoint{*ip, static_cast<std::uint16_t>(port)};
}

Result<std::string> NormalizeUpstream(std::string_view text) {
    std::string_view s = base::trim(text);
    if (s.empty()) return fail("upstream address cannot be empty");
    if (hasWhitespace(s)) return fail(fmt::format("invalid upstream {}: must not contain whitespace", quote(s)));
    if (IsDoHUpstream(s)) {
        auto u = base::parseHTTPURL(s);
        if (!u) return fail(fmt::format("invalid DoH upstream {}", quote(s)));
        return u->Serialise();
    }
    if (s.find("://") != std::string_view::npos)
        return fail(fmt::format(
            "invalid upstream {}: unsupported scheme (use https:// for DoH or IP:port)", quote(s)));
    // Tried before a port is split off, because a bare IPv6 address is itself full of colons:
    // "2001:db8::5" becomes "[2001:db8::5]:53". "[2001:db8::5]:853" is no IP after stripping and
    // goes on to the split.
    if (auto ip = base::parseIP(stripBrackets(s))) return plainAddress(*ip, 53);
    auto hp = base::splitHostPort(s);
    if (!hp)
        return fail(fmt::format("invalid upstream {}: expected IP, IP:port, or https:// DoH URL", quote(s)));
    auto ip = base::parseIP(hp->host);
    if (!ip)
        return fail(fmt::format(
            "invalid upstream {}: host must be an IP address (or use an https:// DoH URL)", quote(s)));
    int port = parsePort(hp->port);
    if (port == 0) return fail(fmt::format("invalid upstream {}: port must be between 1 and 65535", quote(s)));
    return plainAddress(*ip, port);
}

Result<std::vector<std::string>> NormalizeUpstreams(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& entry : list) {
        auto n = NormalizeUpstream(entry);
        if (!n) return fail(n.error());
        if (std::find(out.begin(), out.end(), *n) != out.end())
            return fail(fmt::format("duplicate upstream {}", quote(*n)));
        out.push_back(std::move(*n));
    }
    return out;
}

// Blocks the calling thread until the system resolver answers.
Result<std::vector<base::IPAddr>> resolveHostSystem(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0)
        return fail(::gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, &::freeaddrinfo);
    std::vector<base::IPAddr> out;
    for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
        base::IPAddr ip;
        if (a->ai_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            // IPv4 is stored as ::ffff:a.b.c.d; sin_addr is already in network order, so its bytes
            // are copied as they are.
            ip.bytes[10] = ip.bytes[11] = 0xff;
            std::memcpy(ip.bytes.data() + 12, &sin->sin_addr, 4);
        } else if (a->ai_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            std::memcpy(ip.bytes.data(), &sin6->sin6_addr, 16);
        } else {
            continue;
        }
        out.push_back(ip);
    }
    return out;
}

Result<std::string> NormalizeRemoteDNS(std::string_view text, const HostResolver& resolve) {
    std::string_view s = base::trim(text);
    if (s.empty()) return std::string();
    const std::string q = quote(s);
    auto loopbackErr = [&] {
        return fail(fmt::format("invalid remote_dns {}: loopback address is not allowed", q));
    };
    if (hasWhitespace(s)) return fail(fmt::format("invalid remote_dns {}: must not contain whitespace", q));
    if (IsDoHUpstream(s)) {
        auto u = base::parseHTTPURL(s);
        if (!u) return fail(fmt::format("invalid remote_dns DoH URL {}", q));
        // Lower-casing catches "LOCALHOST", and without brackets an IPv6 host can be parsed as an
        // IP.
        std::string host = base::toLower(stripBrackets(u->host));
        auto ip = base::parseIP(host);
        if (host == "localhost" || (ip && ip->isLoopback())) return loopbackErr();
        return u->Serialise();
    }
    // DoH text has returned by now, so success means an IP. A failure is not reported, because the
    // text may still be a host name: "dual.example:5353" fails here and is resolved below.
    if (auto n = NormalizeUpstream(s)) {
        auto hp = base::splitHostPort(*n);
        auto ip = hp ? base::parseIP(hp->host) : std::nullopt;
        if (ip && ip->isLoopback()) return loopbackErr();
        return n;
    }
    std::string host(s);
    int port = 53;
    if (s.find(':') != std::string_view::npos) {
        auto hp = base::splitHostPort(s);
        if (!hp) return fail(fmt::format("invalid remote_dns {}: expected IP:port or host:port", q));
        host = hp->host;
        port = parsePort(hp->port);
        if (port == 0) return fail(fmt::format("invalid remote_dns {}: port must be between 1 and 65535", q));
    }
    if (base::toLower(host) == "localhost") return loopbackErr();
    auto addrs = resolve(host);
    if (!addrs || addrs->empty())
        return fail(fmt::format("invalid remote_dns {}: could not resolve host {}", q, quote(host)));
    const base::IPAddr* pick = nullptr;
    for (const auto& a : *addrs)
        if (a.isV4() && !a.isLoopback()) {
            pick = &a;
            break;
        }
    if (pick == nullptr)
        for (const auto& a : *addrs)
            if (!a.isLoopback()) {
                pick = &a;
                break;
            }
    if (pick == nullptr) return fail(fmt::format("invalid remote_dns {}: host resolved only to loopback", q));
    return plainAddress(*pick, port);
}

}  // namespace wardlet::dns
