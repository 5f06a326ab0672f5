#pragma once

// What the relay learns of its server: the name and DNS port from the
// server's discovery record, and the DNS address from the API URL's host.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace wardlet::relay {

struct HttpAnswer {
    int status = 0;
    std::string body;
};
// One GET with a time-out for the whole request; a transport failure is an error.
using HttpGetter = std::function<Result<HttpAnswer>(const std::string& url, std::chrono::milliseconds timeout)>;
// Host name to addresses (any family, the system resolver's order).
using HostResolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;

struct Discovered {
    std::string name;
    int dnsPort = 0;
};

// GET <api>/api/discovery within 3 s: "not a Wardlet server" without a DNS
// port, "HTTP <status>" for another status.
Result<Discovered> discover(const HttpGetter& get, std::string_view api);
// The URL's host (an IPv4 address of a name preferred) and the DNS port as
// "ip:port" ("[v6]:port").
Result<std::string> remoteFrom(const HostResolver& resolve, std::string_view api, int dnsPort);
// The API URL as the user gave it: trimmed, trailing slashes removed; none
// unless http or https with a host.
std::optional<std::string> targetURL(std::string_view text);

// The default getter (libcurl) and resolver (getaddrinfo).
HttpGetter curlGetter();
HostResolver systemResolver();

}  // namespace wardlet::relay
