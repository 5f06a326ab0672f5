#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "net/serve_context.hpp"

namespace wardlet::net {

// Runs the TLS handshake of an accepted connection from `peer` (reserved in
// `ctx.connections`) within the header time-out, then serves it as HTTP/2 or HTTP/1.1 by the agreed
// protocol. The socket's executor is the connection's loop; the connection is
// in `ctx.connections` from here on until it closes.
void ServeTls(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& peer,
              boost::asio::ssl::context& tls, ServeContext& ctx);

}  // namespace wardlet::net
