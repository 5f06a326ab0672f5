#pragma once

// A connection after its TLS handshake, and the sessions that serve one;
// internal to net/. Included only by the translation units that already pay
// for Beast and nghttp2.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstdint>

#include "net/serve_context.hpp"

namespace wardlet::net {

// The tcp_stream below carries the time-outs; its executor is the
// connection's loop.
using TlsStream = boost::asio::ssl::stream<boost::beast::tcp_stream>;

// Ends the TLS session in order: sends our close_notify, within a short
// limit, without waiting for the peer's. The TCP connection stays open.
boost::asio::awaitable<void> SendCloseNotify(TlsStream& stream);

// Each joins `ctx.connections` before it returns and leaves it when the
// connection closes.
void ServeHttp1Tls(TlsStream stream, boost::asio::ip::address peerIP, std::uint16_t peerPort,
                   ServeContext& ctx);
void ServeHttp2(TlsStream stream, boost::asio::ip::address peerIP, std::uint16_t peerPort,
                ServeContext& ctx);

}  // namespace wardlet::net
