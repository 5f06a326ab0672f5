#pragma once

// DNS over HTTPS (RFC 8484) on the HTTP server's handler interface.
//
// Threading: ServeHTTP runs on an HTTP thread and never blocks; it checks and
// decodes the request there and hands the DNS message to the inner handler on
// one of the DoH handler's own engine threads (each a single-threaded
// io_context, taken in turn), which is the receiving thread that the
// QueryHandler contract asks for: lookups continue as coroutines there and the
// HTTP answer is given from whichever thread replies.

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dns/serve.hpp"
#include "net/http_server.hpp"

namespace wardlet::dns {

struct DoHHandlerConfig {
    QueryHandler& Inner;
    // Take the client from X-Forwarded-For: only behind a trusted reverse proxy.
    bool TrustedXFF = false;
    // Engine threads; below 1: one per processor this process may use, at most 8.
    int Threads = 0;
};

class DoHHandler {
  public:
    static constexpr std::string_view kPath = "/dns-query";
    static constexpr std::string_view kContentType = "application/dns-message";
    // A POST body this long or longer is refused.
    static constexpr std::size_t kBodyCap = 65536;

    explicit DoHHandler(DoHHandlerConfig config);
    // Waits for the lookups still running on the engine thread.
    ~DoHHandler();
    DoHHandler(const DoHHandler&) = delete;
    DoHHandler& operator=(const DoHHandler&) = delete;

    void ServeHTTP(net::Request req, net::Responder w);

    // The body limit of a request given its head: what ServeHTTP would answer
    // anyway when the head alone decides, else 400 "bad body".
    net::BodyLimit BodyLimitFor(const net::Request& head) const;

    struct Client {
        boost::asio::ip::address ip;  // unspecified when the text named no IP
        std::uint16_t port = 0;
        std::string name;  // the text itself when it named no IP
    };
    // Who asked: the TCP peer, or with TrustedXFF the last X-Forwarded-For
    // element (the one the trusted proxy appended; earlier ones are the
    // client's own text), kept as text when it names no IP.
    Client ClientOf(const net::Request& req) const;

  private:
    struct Engine {
        boost::asio::io_context io{1};
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
            io.get_executor()};
        std::thread thread;
    };

    DoHHandlerConfig config_;
    std::vector<std::unique_ptr<Engine>> engines_;
    std::atomic<std::size_t> next_{0};
};

}  // namespace wardlet::dns
