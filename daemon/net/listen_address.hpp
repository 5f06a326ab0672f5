#pragma once

#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "base/result.hpp"

namespace wardlet::net {

// "host:port" as a TCP endpoint to listen on. An empty host is every address
// (one dual-stack socket); a name is resolved, IPv4 preferred; the port may
// be 0 (any free port) or empty (the same).
Result<boost::asio::ip::tcp::endpoint> ResolveListenAddress(std::string_view address);

}  // namespace wardlet::net
