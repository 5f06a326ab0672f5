#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace wardlet::testing {

// One HTTP/1.1 request as a fake server received it; header names lower-cased.
struct HTTPRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;
    std::string body;
};

struct HTTPResponse {
    int status = 200;
    std::map<std::string, std::string> headers;
    std::string body;
};

// A plain-HTTP/1.1 server for tests on an ephemeral port of a loopback
// address (127.0.0.1 unless told, as a server at another host), with
// keep-alive, answering each request as its handler says. Runs its own thread
// (the handler runs on it); stops and joins when destroyed.
class FakeHTTPServer {
public:
    using Handler = std::function<HTTPResponse(const HTTPRequest&)>;

    explicit FakeHTTPServer(Handler handler, std::string ip = "127.0.0.1");
    ~FakeHTTPServer();
    FakeHTTPServer(const FakeHTTPServer&) = delete;
    FakeHTTPServer& operator=(const FakeHTTPServer&) = delete;

    // "http://<ip>:<port>"
    std::string URL() const;
    std::uint16_t Port() const { return port_; }

    std::vector<HTTPRequest> Requests() const;

private:
    void accept();

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    const std::string ip_;
    std::uint16_t port_ = 0;
    Handler handler_;
    mutable std::mutex mu_;
    std::vector<HTTPRequest> requests_;
    std::thread thread_;
};

}  // namespace wardlet::testing
