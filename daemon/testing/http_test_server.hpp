#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wardlet::testing {

// A scripted answer of the test HTTP server.
struct HttpTestResponse {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set: sent as the "ETag" header, and a request whose If-None-Match
    // equals it is answered 304 without a body.
    std::string etag;
    // When above 0: the body is this many bytes of fillPattern repeated (by
    // default generated list lines "hN.example.net\n"), cut at the size and
    // streamed without holding it whole.
    std::size_t fillBytes = 0;
    std::string fillPattern;
};

struct HttpTestRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
};

// A tiny HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for tests of
// downloads. One connection at a time, closed after each answer; an unknown
// path gets 404.
class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    void route(const std::string& path, HttpTestResponse response);
    std::string url(const std::string& path) const;
    std::uint16_t port() const { return port_; }
    std::vector<HttpTestRequest> requests() const;
    // Requests for one path, in arrival order.
    std::vector<HttpTestRequest> requestsFor(const std::string& path) const;

private:
    void serve();
    void answer(int fd);

    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::map<std::string, HttpTestResponse> routes_;
    std::vector<HttpTestRequest> requests_;
    std::thread thread_;
};

}  // namespace wardlet::testing
