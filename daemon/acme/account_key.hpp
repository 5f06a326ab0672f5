#pragma once

// The ACME account's EC P-256 key and the JSON Web Signatures (ES256, RFC 7515
// flattened form) that every ACME request carries.

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::acme {

class AccountKey {
  public:
    // Reads the PEM key at `path`, or makes one and stores it there (0600).
    static Result<std::unique_ptr<AccountKey>> LoadOrCreate(const std::string& path);
    ~AccountKey();
    AccountKey(const AccountKey&) = delete;
    AccountKey& operator=(const AccountKey&) = delete;

    // The public key as a JWK, members in the order RFC 7638 hashes them.
    const std::string& Jwk() const { return jwk_; }
    // RFC 7638 thumbprint, base64url: the account part of a key authorization.
    std::string Thumbprint() const;

    // A flattened JWS of `payload` ("" for POST-as-GET) with the protected
    // header {alg, nonce, url} and either `kid` or, when it is empty, the JWK.
    Result<std::string> Sign(std::string_view payload, std::string_view nonce, std::string_view url,
                             std::string_view kid) const;

  private:
    explicit AccountKey(EVP_PKEY* key);

    EVP_PKEY* key_;
    std::string jwk_;
};

// A fresh EC P-256 key in PKCS #8 PEM, and a CSR in DER for `host` signed by it.
struct CertificateRequest {
    std::string keyPem;
    std::string csrDer;
};
Result<CertificateRequest> MakeCertificateRequest(std::string_view host);

}  // namespace wardlet::acme
