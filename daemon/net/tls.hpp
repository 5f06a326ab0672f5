#pragma once

// TLS for an HttpServer: the certificate of each handshake comes from a source
// the owner gives, so files can change under a running server.

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace wardlet::net {

class CertificateSource {
  public:
    virtual ~CertificateSource() = default;
    // Installs the chain and key of one handshake on `ssl` (the server name
    // and the chosen application protocol are known by then). Called on I/O
    // threads, for several handshakes at once. An error fails that handshake
    // only; the source logs what the operator needs to know.
    virtual Status Select(SSL* ssl) = 0;
};

struct TlsConfig {
    std::shared_ptr<CertificateSource> certificates;
    // Application protocols by the server's preference; "h2" is served as
    // HTTP/2, anything else, or none agreed, as HTTP/1.1.
    std::vector<std::string> alpn{"h2", "http/1.1"};
};

}  // namespace wardlet::net
