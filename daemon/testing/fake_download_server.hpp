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
struct FakeDownloadResponse {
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

struct FakeDownloadRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
};

// A tiny HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for tests of
// downloads. One connection at a time, closed after each answer; an unknown
// path gets 404.
class FakeDownloadServer {
public:
    FakeDownloadServer();
    ~FakeDownloadServer();
    FakeDownloadServer(const FakeDownloadServer&) = delete;
    FakeDownloadServer& operator=(const FakeDownloadServer&) = delete;

    void route(const std::string& path, FakeDownloadResponse response);
    std::string url(const std::string& path) const;
    std::uint16_t port() const { return port_; }
    std::vector<FakeDownloadRequest> requests() const;
    // Requests for one path, in arrival order.
    std::vector<FakeDownloadRequest> requestsFor(const std::string& path) const;

private:
    void serve();
    void answer(int fd);

    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::map<std::string, FakeDownloadResponse> routes_;
    std::vector<FakeDownloadRequest> requests_;
    std::thread thread_;
};

}  // namespace wardlet::testing
