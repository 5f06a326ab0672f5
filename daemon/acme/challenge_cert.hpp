#pragma once

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "net/certified_key.hpp"

namespace wardlet::acme {

// The self-signed certificate that answers a TLS-ALPN-01 challenge (RFC 8737):
// `host` as its only name and the critical acmeIdentifier extension holding
// the SHA-256 digest of the key authorization.
Result<std::shared_ptr<const net::CertifiedKey>> MakeChallengeCert(
    std::string_view host, std::string_view keyAuthorization);

}  // namespace wardlet::acme
