#pragma once

// A certificate chain with its private key, ready to present on a handshake.

#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::net {

class CertifiedKey {
  public:
    // The first certificate of `chainPem` is the leaf; the key must match it.
    // Errors name `where` ("<file>", "cache entry <host>").
    static Result<std::shared_ptr<const CertifiedKey>> FromPem(std::string_view chainPem,
                                                               std::string_view keyPem,
                                                               std::string_view where);
    ~CertifiedKey();
    CertifiedKey(const CertifiedKey&) = delete;
    CertifiedKey& operator=(const CertifiedKey&) = delete;

    // Sets chain and key on this handshake; the SSL takes its own references.
    Status Use(SSL* ssl) const;
    // The leaf's last valid moment.
    std::time_t NotAfter() const { return notAfter_; }

  private:
    CertifiedKey();

    X509* leaf_ = nullptr;
    STACK_OF(X509) * chain_ = nullptr;
    EVP_PKEY* key_ = nullptr;
    std::time_t notAfter_ = 0;
};

}  // namespace wardlet::net
