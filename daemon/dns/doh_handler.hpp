#pragma once

// DNS over HTTPS (RFC 8484) on the HTTP server's handler interface.
//
// Threading: ServeHTTP runs on the connection's I/O thread (the server calls
// it there) and never blocks: it checks and decodes the request and calls the
// inner handler on that same thread, which is the receiving thread that the
// QueryHandler contract asks for. A cached, blocked or refused query is
// answered before ServeDNS returns, with no other thread involved; a lookup
// continues as a coroutine on the connection's executor, and its answer goes
// out from whichever thread replies. A request handed on (a detached writer)
// keeps the connection's event loop running until its last writer is gone,
// so the server's shutdown waits for it rather than leaving it to post into a
// loop that no longer exists.

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dns/serve.hpp"
#include "net/http_server.hpp"

namespace wardlet::dns {

struct DoHHandlerConfig {
    QueryHandler& Inner;
    // Take the client from X-Forwarded-For: only behind a trusted reverse proxy.
    bool TrustedXFF = false;
};

class DoHHandler {
  public:
    static constexpr std::string_view kPath = "/dns-query";
    static constexpr std::string_view kContentType = "application/dns-message";
    // A POST body this long or longer is refused.
    static constexpr std::size_t kBodyCap = 65536;

    explicit DoHHandler(DoHHandlerConfig config) : config_(config) {}
    DoHHandler(const DoHHandler&) = delete;
    DoHHandler& operator=(const DoHHandler&) = delete;

    // On the connection's I/O thread; lookups continue on w.Executor().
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
    DoHHandlerConfig config_;
};

}  // namespace wardlet::dns
