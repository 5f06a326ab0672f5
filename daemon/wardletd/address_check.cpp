#include "wardletd/address_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/ip.hpp"
#include "base/strings.hpp"

namespace wardlet::wardletd {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// What labels of host names and service names are made of.
bool isNameChar(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '_'; }

// Dot-separated labels of letters, digits, '-' and '_' (one trailing dot
// allowed), as resolvers take them.
bool isHostName(std::string_view h) {
    if (h.ends_with('.')) h.remove_suffix(1);
    if (h.empty() || h.size() > 253) return false;
    for (std::size_t start = 0; start <= h.size();) {
        std::size_t end = std::min(h.find('.', start), h.size());
        std::string_view label = h.substr(start, end - start);
        if (label.empty() || label.size() > 63) return false;
        if (!std::all_of(label.begin(), label.end(), isNameChar)) return false;
        start = end + 1;
    }
    return true;
}

bool isHost(std::string_view h) {
    std::size_t zone = h.find('%');
    if (zone == std::string_view::npos) return base::parseIP(h) || isHostName(h);
    // A zone only qualifies an IPv6 address.
    std::string_view ip = h.substr(0, zone);
    return ip.find(':') != std::string_view::npos && base::parseIP(ip) && zone + 1 < h.size();
}

// Letters, digits, '-' and '_' with at least one letter: what a services
// database names ("domain", "https").
bool isServiceName(std::string_view p) {
    return std::any_of(p.begin(), p.end(), isAlpha) && std::all_of(p.begin(), p.end(), isNameChar);
}

// The port as a number when it is only digits; no value otherwise, and
// 65536 for any larger number.
std::optional<unsigned> portNumber(std::string_view p) {
    if (p.empty() || !std::all_of(p.begin(), p.end(), isDigit)) return std::nullopt;
    unsigned n = 0;
    for (char c : p) {
        n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > 65535) return 65536;
    }
    return n;
}

// host:port with a host that is empty or could be listened on or dialled.
Result<base::HostPort> splitAddress(std::string_view address) {
    auto hp = base::splitHostPort(address);
    if (!hp) return fail("expected host:port ([host]:port for IPv6)");
    if (!hp->host.empty() && !isHost(hp->host))
        return fail(
            fmt::format("host {} is not an IP address or host name", base::quote(hp->host)));
    return hp;
}

}  // namespace

Status checkListenAddress(std::string_view address) {
    auto hp = splitAddress(address);
    if (!hp) return fail(hp.error());
    if (hp->port.empty()) return fail("missing port");
    auto n = portNumber(hp->port);
    if (n ? *n > 65535 : !isServiceName(hp->port))
        return fail("port must be a number from 0 to 65535 or a service name");
    return {};
}

Status checkDNSListenAddress(std::string_view address) {
    auto hp = splitAddress(address);
    if (!hp) return fail(hp.error());
    if (hp->port.empty()) return fail("missing port");
    auto n = portNumber(hp->port);
    if (!n || *n > 65535) return fail("port must be a number from 0 to 65535");
    return {};
}

Status checkResolverAddress(std::string_view address) {
    auto hp = splitAddress(address);
    if (!hp) return fail(hp.error());
    if (hp->host.empty()) return fail("missing host");
    auto n = portNumber(hp->port);
    if (!n || *n < 1 || *n > 65535) return fail("port must be a number from 1 to 65535");
    return {};
}

}  // namespace wardlet::wardletd
