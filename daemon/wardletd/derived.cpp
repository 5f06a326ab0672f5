#include "wardletd/derived.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <limits>

#include "base/ip.hpp"
#include "base/strings.hpp"
#include "wardletd/mode.hpp"
#include "wardletd/number_text.hpp"

namespace wardlet::wardletd {
namespace {

// The port of a host:port address as a number, or fallback when it has no
// port or the port is not a decimal number (a service name such as "https").
std::int64_t portNumber(const std::string& address, std::int64_t fallback) {
    auto hp = base::splitHostPort(address);
    if (!hp) return fallback;
    return parseDecimal(hp->port).value_or(fallback);
}

std::string inDir(const std::string& dir, const char* name) {
    return (std::filesystem::path(dir) / name).lexically_normal().string();
}

std::optional<RateLimit> rateLimit(const Flags& f) {
    if (f.rateLimitQPS <= 0) return std::nullopt;
    RateLimit r{f.rateLimitQPS, f.rateLimitBurst};
    if (r.burst <= 0) {
        constexpr auto max = std::numeric_limits<std::int64_t>::max();
        r.burst = r.rate > max / 2 ? max : std::max<std::int64_t>(2 * r.rate, 10);
    }
    return r;
}

}  // namespace

Derived derive(const Config& c) {
    const Flags& f = c.flags;
    Derived d;
    d.mode = c.mode;
    d.apiAddress = f.http;
    if (auto hp = base::splitHostPort(f.http)) {
        d.apiHost = hp->host;
        d.apiPort = hp->port;
    }
    d.announcedAPIPort = parseDecimal(d.apiPort).value_or(0);

    std::string pfPort = std::to_string(f.pfPort);
    if (!f.pf)
        d.dnsListen = f.dns;
    else if (!f.pfLanIf.empty())
        d.dnsListen = ":" + pfPort;
    else
        d.dnsListen = "127.0.0.1:" + pfPort;

    if (f.dnsPublicPort > 0)
        d.dnsPortTold = f.dnsPublicPort;
    else if (f.pf)
        d.dnsPortTold = 53;
    else
        d.dnsPortTold = portNumber(f.dns, 53);
    d.dohPortTold = f.doh ? portNumber(f.dohAddr, 0) : 0;

    // Always a token: a loopback API is still reachable by every local
    // process and by any web page the Mac's browser opens.
    d.apiReachable = !isLoopback(d.apiHost);
    if (!f.token.empty())
        d.token = f.token;
    else
        d.tokenFile = inDir(f.data, "api-token");

    d.rateLimit = rateLimit(f);
    d.certCacheDir =
        f.dohAutocertCacheDir.empty() ? inDir(f.data, "autocert") : f.dohAutocertCacheDir;
    d.listDir = inDir(f.data, "lists");
    d.allowedHosts = base::splitTrimmed(f.allowedHosts, ',');
    d.syncFrom = std::string(base::trim(f.syncFrom));
    d.syncToken = std::string(base::trim(f.syncToken));
    d.relayFallbacks = base::splitTrimmed(f.fallback, ',');
    d.defaultUpstreams = base::splitTrimmed(f.upstream, ',');
    return d;
}

std::optional<std::string> advertiseError(const Config& c, const Derived& d) {
    if (!c.flags.advertise || !isLoopback(d.apiHost)) return std::nullopt;
    return fmt::format(
        "-advertise needs a network-reachable portal: Bonjour announces this machine's LAN "
        "address, so a listener on {} cannot be reached. Use e.g. -http 0.0.0.0:{}",
        d.apiAddress, d.apiPort);
}

}  // namespace wardlet::wardletd
