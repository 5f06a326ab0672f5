#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "net/curl_setup.hpp"

namespace wardlet::net {

// Status and headers of the final answer (after redirects).
struct HttpHead {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;

    // The first value of the header (name in any case); empty when absent.
    std::string header(std::string_view name) const;
};

struct HttpGet {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    base::Context ctx;
};

// Receives the body piece by piece; false stops the transfer.
using BodySink = std::function<bool(const HttpHead& head, std::string_view chunk)>;

// What outgoing requests (lists, the catalog) need of an HTTP client. A
// transport failure (or a stop by the sink) is an error; any status is a result.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual Result<HttpHead> Get(const HttpGet& request, const BodySink& body) = 0;
};

// The client over libcurl. Only http and https are spoken, also on redirects.
// Proxies come from the environment as the usual tools read them
// (HTTPS_PROXY/https_proxy, HTTP_PROXY/http_proxy, NO_PROXY/no_proxy; libcurl
// itself ignores the upper-case HTTP_PROXY); loopback hosts never go through
// a proxy.
class CurlHttpClient final : public HttpClient {
public:
    struct Options {
        // Limit of one whole exchange; zero: none besides the request's own.
        std::chrono::milliseconds timeout{0};
        // Limit of each connection attempt.
        std::chrono::milliseconds connectTimeout = kConnectTimeout;
        // Pins a host's addresses instead of the system resolver (the daemon's
        // own resolution): host and port give the addresses to dial, none to
        // resolve the usual way, or the error that fails the request.
        std::function<Result<std::vector<std::string>>(const std::string& host, int port)> resolve;
    };

    CurlHttpClient();
    explicit CurlHttpClient(Options options);
    Result<HttpHead> Get(const HttpGet& request, const BodySink& body) override;

private:
    Options options_;
};

// A URL that is http or https with a non-empty host, in its normalised text
// form (scheme in lower case); none otherwise.
std::optional<std::string> normaliseHttpURL(std::string_view text);

}  // namespace wardlet::net
