#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "net/serve_context.hpp"

namespace wardlet::net {

// Serves HTTP/1.1 on an accepted connection from `peer` (reserved in
// `ctx.connections`) until it closes. The
// socket's executor is the connection's loop. The connection joins
// `ctx.connections` before this returns and leaves it when it closes.
void ServeHttp1(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& peer,
                ServeContext& ctx);

}  // namespace wardlet::net
