/*
 * Splits an http or https URL into its parts and joins them again. The first "/", "?" or "#" ends
 * the authority, then the last "@" cuts off the userinfo, and brackets or the last colon separate
 * host from port. Text is checked but never decoded, so percent escapes stay as written.
 */
#include "base/http_url.hpp"

#include <algorithm>

#include "base/ip.hpp"

namespace wardlet::base {
namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Control bytes, blanks and the characters RFC 3986 never allows unescaped.
bool forbidden(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u == 0x7f) return true;
    return std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos;
}

// Each "%" needs two hex digits after it: "%41" passes, while "%4" and "%zz" fail. An empty string
// passes.
bool validEscapes(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (forbidden(s[i])) return false;
        if (s[i] != '%') continue;
        if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
        i += 2;
    }
    return true;
}

// A colon is refused here, so an IPv6 address without brackets fails: "::1:53" is cut at its last
// colon and leaves the host "::1".
bool validRegName(std::string_view host) {
    if (!validEscapes(host)) return false;
    return std::none_of(host.begin(), host.end(), [](char c) {
        return c == '[' || c == ']' || c == '@' || c == ':' || c == '/' || c == '?' || c == '#';
    });
}

bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<HTTPURL> parseHTTPURL(std::string_view text) {
    HTTPURL u;
    std::string_view rest;
    if (text.starts_with("https://")) {
        u.scheme = "https";
        rest = text.substr(8);
    } else if (text.starts_with("http://")) {
        u.scheme = "http";
        rest = text.substr(7);
    } else {
        return std::nullopt;
    }
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // npos has to be handled apart, since substr throws when its start lies past the end.
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (!validEscapes(tail)) return std::nullopt;

    // The last "@" is taken, so an earlier one stays in the userinfo and cannot end up in the
    // host.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        if (!validEscapes(info)) return std::nullopt;
        u.userinfo = info;
        authority = authority.substr(at + 1);
    }
    std::string_view hostPart = authority;
    std::string_view portPart;
    bool hasPort = false;
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        hostPart = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            portPart = after.substr(1);
            hasPort = true;
        }
        // A zone ("%25eth0") is allowed in a bracketed literal; the address
        // before it must be IPv6.
        std::string_view addr = hostPart.substr(0, hostPart.find('%'));
        // The colon test keeps out a bracketed IPv4 address, which parseIP alone would accept.
        if (addr.find(':') == std::string_view::npos || !base::parseIP(addr)) return std::nullopt;
        // This makes the zone's own "%" come escaped: "%25eth0" passes and "%eth0" does not.
        if (!validEscapes(hostPart)) return std::nullopt;
    } else {
        if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
            hostPart = authority.substr(0, colon);
            portPart = authority.substr(colon + 1);
            hasPort = true;
        }
        if (!validRegName(hostPart)) return std::nullopt;
    }
    if (hasPort && !allDigits(portPart)) return std::nullopt;
    if (hostPart.empty()) return std::nullopt;
    u.host = hostPart;
    u.port = portPart;
    u.rest = tail;
    return u;
}

std::string HTTPURL::Serialise() const {
    std::string out = scheme + "://";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (!port.empty()) out += ":" + port;
    out += rest;
    return out;
}

}  // namespace wardlet::base
