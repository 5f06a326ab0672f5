#pragma once

// What every libcurl transfer of the daemon sets the same way: the one
// process-wide initialisation, proxies read from the environment by us
// (libcurl ignores the upper-case HTTP_PROXY), and host names pinned to the
// addresses the daemon's own resolution found.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

typedef void CURL;

namespace wardlet::net {

// Once per process; should it fail, every transfer fails to start and says so.
void curlGlobalInit();

// Each connection attempt of an outgoing request gives up after this long,
// whatever the request's own deadline: an address that drops packets must
// not hold a list refresh or a replica sync for minutes.
inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};

// Sets the connection attempts' limit; zero leaves libcurl's own (300 s).
void setConnectTimeout(CURL* easy, std::chrono::milliseconds limit);

// HTTPS_PROXY/https_proxy or HTTP_PROXY/http_proxy by scheme, NO_PROXY/no_proxy,
// and never a proxy for a loopback host.
void setProxyFromEnvironment(CURL* easy, std::string_view scheme, std::string_view host);

// True for "localhost" in any case and loopback addresses.
bool isLoopbackHost(std::string_view host);

// The CURLOPT_RESOLVE entry "host:port:addr,[v6addr]" pinning host:port to addrs.
std::string resolveEntry(std::string_view host, int port, const std::vector<std::string>& addrs);

}  // namespace wardlet::net
