/*
 * Holds the setup steps that libcurl transfers share: one-time initialisation, the connect limit,
 * the proxy choice and the pinning of host names. The setters change only the handle they are
 * given; the once flag is the only state kept between calls.
 */
#include "net/curl_setup.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "base/ip.hpp"
#include "base/strings.hpp"

namespace wardlet::net {
namespace {

// A variable that is set but empty counts as unset, so the lower-case name is tried next.
std::string envFirst(const char* upper, const char* lower) {
    if (const char* v = std::getenv(upper); v && *v) return v;
    if (const char* v = std::getenv(lower); v && *v) return v;
    return {};
}

}  // namespace

void curlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void setConnectTimeout(CURL* easy, std::chrono::milliseconds limit) {
    if (limit.count() > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
}

bool isLoopbackHost(std::string_view host) {
    if (base::toLower(host) == "localhost") return true;
    auto ip = base::parseIP(host);
    return ip && ip->isLoopback();
}

void setProxyFromEnvironment(CURL* easy, std::string_view scheme, std::string_view host) {
    std::string proxy = scheme == "https" ? envFirst("HTTPS_PROXY", "https_proxy") : envFirst("HTTP_PROXY", "http_proxy");
    if (isLoopbackHost(host)) proxy.clear();
    const std::string noProxy = envFirst("NO_PROXY", "no_proxy");
    // Set even when empty: that turns proxies off, whereas an unset option would let libcurl
    // consult the environment itself.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // libcurl copies the text
    if (!noProxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
}

std::string resolveEntry(std::string_view host, int port, const std::vector<std::string>& addrs) {
    std::string entry = std::string(host) + ":" + std::to_string(port) + ":";
    for (std::size_t i = 0; i < addrs.size(); ++i) {
        if (i) entry += ',';
        auto ip = base::parseIP(addrs[i]);
        entry += (ip && !ip->isV4()) ? "[" + addrs[i] + "]" : addrs[i];
    }
    return entry;
}

}  // namespace wardlet::net
