#pragma once

// The HTTP client of AI provider requests: one POST with a body, one answer
// read into memory up to a cap. Blocking: call it from a worker thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/http_url.hpp"
#include "base/result.hpp"
#include "net/curl_setup.hpp"

namespace wardlet::ai {

// Cancellation and deadline of one operation (the daemon's shared form).
using Context = base::Context;

struct PostRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The answer's body is cut after this many bytes (the rest is not read).
    std::size_t maxBody = 1 << 20;
    Context ctx;
};

struct PostReply {
    int status = 0;
    std::string body;  // at most maxBody bytes
};

// A transport failure is an error; any status is a reply. Errors name the URL
// without its query and user information. Implementations allow concurrent use.
class HttpPostClient {
public:
    virtual ~HttpPostClient() = default;
    virtual Result<PostReply> Post(const PostRequest& request) = 0;
};

// The client over libcurl: http and https only, no redirects followed (a key
// header must never travel to another host), TLS peers verified. Proxies come
// from the environment as the usual tools read them (HTTPS_PROXY/https_proxy,
// HTTP_PROXY/http_proxy, NO_PROXY/no_proxy, read here because libcurl ignores
// upper-case HTTP_PROXY); loopback hosts never go through a proxy.
class CurlPostClient final : public HttpPostClient {
public:
    struct Options {
        // Limit of one whole exchange, body included; zero: none besides the
        // request's own deadline.
        std::chrono::milliseconds timeout{0};
        // Pins a host's addresses (the daemon's own resolution): the
        // addresses to dial, none to resolve the usual way, or an error that
        // fails the request.
        std::function<Result<std::vector<std::string>>(const std::string& host, int port)> resolve;
        // Limit of each connection attempt.
        std::chrono::milliseconds connectTimeout = net::kConnectTimeout;
    };

    explicit CurlPostClient(Options options);
    Result<PostReply> Post(const PostRequest& request) override;

private:
    Options options_;
};

// An http or https URL, the scheme in any case, as the client reads it.
std::optional<base::HTTPURL> parseURL(std::string_view url);

// url without its query, fragment and user information, as errors show it.
std::string redactURL(std::string_view url);

}  // namespace wardlet::ai
