/*
 * Parses a PEM chain and its key into OpenSSL objects and puts them on a handshake. FromPem fills
 * a new object step by step; when a step fails it returns an error, and the destructor frees what
 * was read so far. Only a matching pair is handed out, as a pointer to const.
 */
#include "net/certified_key.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace wardlet::net {
namespace {

// Takes the newest error and empties the thread's queue, so it cannot be reported again for a
// later call.
std::string opensslError() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (e == 0) return "no PEM data";
    const char* reason = ERR_reason_error_string(e);
    return reason ? reason : "unknown error";
}

struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};

std::unique_ptr<BIO, BioDeleter> memory(std::string_view s) {
    // The BIO reads the caller's bytes in place, so s must outlive it.
    return std::unique_ptr<BIO, BioDeleter>(BIO_new_mem_buf(s.data(), static_cast<int>(s.size())));
}

}  // namespace

CertifiedKey::CertifiedKey() : chain_(sk_X509_new_null()) {}

CertifiedKey::~CertifiedKey() {
    X509_free(leaf_);
    // Frees the certificates in the stack along with the stack itself.
    sk_X509_pop_free(chain_, X509_free);
    EVP_PKEY_free(key_);
}

Result<std::shared_ptr<const CertifiedKey>> CertifiedKey::FromPem(std::string_view chainPem,
                                                                  std::string_view keyPem,
                                                                  std::string_view where) {
    std::shared_ptr<CertifiedKey> k(new CertifiedKey());
    auto certBio = memory(chainPem);
    k->leaf_ = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr);
    if (!k->leaf_) return fail(fmt::format("{}: no certificate: {}", where, opensslError()));
    while (X509* more = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr))
        sk_X509_push(k->chain_, more);
    ERR_clear_error();  // the end of the data reads as an error
    auto keyBio = memory(keyPem);
    k->key_ = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr);
    if (!k->key_) return fail(fmt::format("{}: no private key: {}", where, opensslError()));
    if (X509_check_private_key(k->leaf_, k->key_) != 1) {
        ERR_clear_error();
        return fail(fmt::format("{}: the private key does not match the certificate", where));
    }
    ASN1_TIME* end = X509_getm_notAfter(k->leaf_);
    struct tm t {};
    // The broken-down time is in UTC, hence timegm. If the conversion fails, notAfter_ stays 0.
    if (ASN1_TIME_to_tm(end, &t) == 1) k->notAfter_ = timegm(&t);
    return std::shared_ptr<const CertifiedKey>(std::move(k));
}

Status CertifiedKey::Use(SSL* ssl) const {
    // The final 1 lets this replace a certificate already set on ssl.
    if (SSL_use_cert_and_key(ssl, leaf_, key_, chain_, 1) != 1)
        return fail("tls: use certificate: " + opensslError());
    return {};
}

}  // namespace wardlet::net
