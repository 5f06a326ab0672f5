/*
 * Decides whether a request goes on, which Guard says by returning none, or is answered with a
 * 403. The Host header is reduced to a bare lower-case name and matched against built-in rules and
 * the allowed list. Outside dev mode, a write that carries an Origin must then name the same
 * authority as the Host header. No state is kept between calls.
 */
#include "api/guard.hpp"

#include "base/ip.hpp"
#include "base/strings.hpp"

namespace wardlet::api {
namespace {

// The host part of a Host header: host:port and [v6]:port lose the port.
std::string hostOf(std::string_view value) {
    // When no port splits off, only the brackets go: "[::1]" becomes "::1".
    std::string_view host = value;
    if (auto hp = base::splitHostPort(value)) {
        return base::toLower(hp->host);
    }
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    return base::toLower(host);
}

bool iequals(std::string_view a, std::string_view b) { return base::toLower(a) == base::toLower(b); }

// The authority of an origin ("scheme://host[:port]"), none when it is not one.
std::optional<std::string_view> originAuthority(std::string_view origin) {
    auto sep = origin.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    for (char c : origin.substr(0, sep)) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '-' || c == '.';
        if (!ok) return std::nullopt;
    }
    std::string_view rest = origin.substr(sep + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
    return authority;
}

}  // namespace

bool HostAllowed(std::string_view host, const std::vector<std::string>& allowed) {
    if (host == "localhost" || host.ends_with(".local")) return true;
    if (base::parseIP(host)) return true;
    for (const auto& raw : allowed) {
        std::string entry = base::toLower(base::trim(raw));
        // An empty entry would otherwise equal an empty host.
        if (entry.empty()) continue;
        if (entry == "*" || entry == host) return true;
        if (entry.starts_with("*.")) {
            std::string_view suffix = std::string_view(entry).substr(1);  // ".corp.example"
            // The suffix keeps its dot, so "*.corp.example" admits "a.corp.example" but neither
            // "corp.example" nor "xcorp.example".
            if (host.size() > suffix.size() && host.ends_with(suffix)) return true;
        }
    }
    return false;
}

std::optional<net::Response> Guard(const net::Request& request, std::string_view path,
                                   const std::vector<std::string>& allowed, bool isDev) {
    // These paths pass under any Host, as they return before it is read.
    if (path == "/healthz" || path == "/readyz" || path == "/metrics") return std::nullopt;
    const std::string_view hostHeader = request.headers.Get("Host");
    if (!HostAllowed(hostOf(hostHeader), allowed)) return net::PlainError(403, "forbidden host");
    if (!isDev && request.method != "GET" && request.method != "HEAD") {
        std::string_view origin = request.headers.Get("Origin");
        if (!origin.empty()) {
            auto authority = originAuthority(origin);
            // The port counts, the scheme does not. An origin such as "null" has no authority and
            // is refused, while a request without an Origin passes.
            if (!authority || !iequals(*authority, hostHeader)) return net::PlainError(403, "forbidden origin");
        }
    }
    return std::nullopt;
}

}  // namespace wardlet::api
