/*
 * Turns the API URL a user typed into the address that DNS queries go to. targetURL trims and
 * checks the text, discover asks that server for its name and DNS port, and remoteFrom joins the
 * port with an IP address found from the URL's host. These steps reach the network through the
 * getter and resolver passed in; the libcurl and getaddrinfo versions at the end are the defaults.
 */
#include "relay/discovery.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "base/ip.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "net/http_client.hpp"

namespace wardlet::relay {
namespace {

using namespace std::chrono_literals;

// The host part of an http(s) URL, without brackets; empty when none.
std::string urlHost(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) {
        auto close = rest.find(']');
        if (close == std::string_view::npos) return {};
        return std::string(rest.substr(1, close - 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

std::optional<std::string> targetURL(std::string_view text) {
    std::string_view t = base::trim(text);
    while (t.ends_with('/')) t.remove_suffix(1);
    if (!(t.starts_with("http://") || t.starts_with("https://"))) return std::nullopt;
    if (urlHost(t).empty()) return std::nullopt;
    return std::string(t);
}

Result<Discovered> discover(const HttpGetter& get, std::string_view api) {
    auto answer = get(std::string(api) + "/api/discovery", 3s);
    if (!answer) return fail(answer.error());
    if (answer->status != 200) return fail(fmt::format("HTTP {}", answer->status));
    auto j = base::parseJson(answer->body);
    if (!j || !j->is_object()) return fail("not a Wardlet server");
    Discovered d;
    if (auto n = j->find("name"); n != j->end() && n->is_string()) d.name = n->get<std::string>();
    if (auto p = j->find("dns_port"); p != j->end() && p->is_number_integer()) {
        auto v = p->get<std::int64_t>();
        // A port outside 1 to 65535 leaves dnsPort at 0, so the check below treats it like a
        // missing one.
        if (v > 0 && v <= 65535) d.dnsPort = static_cast<int>(v);
    }
    if (d.dnsPort == 0) return fail("not a Wardlet server");
    return d;
}

Result<std::string> remoteFrom(const HostResolver& resolve, std::string_view api, int dnsPort) {
    std::string host = urlHost(api);
    if (host.empty()) return fail(fmt::format("parse {}: no host", base::quote(api)));
    std::string ip;
    if (base::parseIP(host)) {
        ip = host;
    } else {
        auto addrs = resolve(host);
        if (!addrs || addrs->empty()) return fail(fmt::format("cannot resolve {}", host));
        ip = addrs->front();
        for (const auto& a : *addrs) {
            if (auto p = base::parseIP(a); p && p->isV4()) {
                ip = base::formatIP(*p);
                break;
            }
        }
    }
    return base::joinHostPort(ip, std::to_string(dnsPort));
}

HttpGetter curlGetter() {
    return [](const std::string& url, std::chrono::milliseconds timeout) -> Result<HttpAnswer> {
        net::CurlHttpClient client(net::CurlHttpClient::Options{.timeout = timeout, .resolve = {}});
        HttpAnswer out;
        auto head = client.Get(net::HttpGet{.url = url, .headers = {}, .ctx = {}},
                               [&](const net::HttpHead&, std::string_view chunk) {
                                   out.body.append(chunk);
                                   // Turns false once 1 MiB has been gathered; the chunk that
                                   // crosses the limit is still appended.
                                   return out.body.size() < (1 << 20);
                               });
        if (!head) return fail(head.error());
        out.status = head->status;
        return out;
    };
}

HostResolver systemResolver() {
    return [](const std::string& host) -> Result<std::vector<std::string>> {
        addrinfo hints{};
        // Naming one socket type makes getaddrinfo list an address once instead of once per type.
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* res = nullptr;
        if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0) return fail(gai_strerror(rc));
        std::vector<std::string> out;
        for (auto* a = res; a; a = a->ai_next) {
            char buf[INET6_ADDRSTRLEN] = {};
            if (::getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) == 0) {
                std::string s = buf;
                // Drops the zone of a scoped address, so "fe80::1%en0" is parsed as "fe80::1";
                // without a % the whole text stays.
                s = s.substr(0, s.find('%'));
                if (auto ip = base::parseIP(s)) out.push_back(base::formatIP(*ip));
            }
        }
        ::freeaddrinfo(res);
        return out;
    };
}

}  // namespace wardlet::relay
