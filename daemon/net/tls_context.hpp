#pragma once

// The OpenSSL server context of a TLS listener; internal to net/.

#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "base/result.hpp"
#include "net/tls.hpp"

namespace wardlet::net {

// TLS 1.2 and later; certificates chosen through `config.certificates` at each
// handshake; ALPN by the server's preference order. `config` must outlive the
// context.
Result<std::unique_ptr<boost::asio::ssl::context>> MakeTlsContext(const TlsConfig& config);

}  // namespace wardlet::net
