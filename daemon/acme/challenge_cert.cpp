/*
 * Builds the self-signed certificate that proves control of a host in ACME's TLS-ALPN challenge.
 * MakeChallengeCert makes a new key, names the host in the certificate, adds the SHA-256 of the
 * key authorization as a critical extension, and signs the whole. Both parts then pass through PEM
 * text, the form in which CertifiedKey loads them.
 */
#include "acme/challenge_cert.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <string>

namespace wardlet::acme {
namespace {

constexpr const char* kAcmeIdentifierOID = "1.3.6.1.5.5.7.1.31";

std::string opensslError(std::string_view what) {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = e ? ERR_reason_error_string(e) : nullptr;
    return fmt::format("acme: challenge certificate: {}: {}", what,
                       reason ? reason : "unknown error");
}

// Lets one function serve both PEM writers: each caller passes a captureless lambda that casts the
// void pointer back, so `obj` must be of the type that lambda expects. A failed write gives an
// empty string.
std::string pemOf(int (*write)(BIO*, void*), void* obj) {
    std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new(BIO_s_mem()), BIO_free);
    if (write(b.get(), obj) != 1) return {};
    char* data = nullptr;
    const long n = BIO_get_mem_data(b.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

Result<std::shared_ptr<const net::CertifiedKey>> MakeChallengeCert(
    std::string_view host, std::string_view keyAuthorization) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) return fail(opensslError("key"));
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // The offsets are seconds from now. Starting an hour back keeps the certificate valid for a
    // validator whose clock runs somewhat behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    const std::string name(host);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    // Issuer equal to subject makes it self-issued. The name is copied, so the subject has to be
    // filled in first.
    X509_set_issuer_name(cert.get(), subject);

    const std::string san = "DNS:" + name;
    X509_EXTENSION* sanExt =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
    if (!sanExt) return fail(opensslError("name"));
    X509_add_ext(cert.get(), sanExt, -1);
    // X509_add_ext stores a copy, so the original is still ours to free; the same holds for idExt
    // below.
    X509_EXTENSION_free(sanExt);

    // extnValue holds the DER of Authorization ::= OCTET STRING (SIZE (32)).
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(keyAuthorization.data(), keyAuthorization.size(), digest, &len, EVP_sha256(),
               nullptr);
    // 0x04 is the DER tag for OCTET STRING and 0x20 the length 32, so the value is 34 bytes in
    // all. X.509 wraps it in a second OCTET STRING, which is why this inner header is written by
    // hand.
    unsigned char inner[2 + sizeof digest] = {0x04, 0x20};
    std::copy_n(digest, sizeof digest, inner + 2);
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> value(
        ASN1_OCTET_STRING_new(), ASN1_OCTET_STRING_free);
    ASN1_OCTET_STRING_set(value.get(), inner, sizeof inner);
    // The 1 accepts only the dotted numeric form, so OpenSSL's table of names is not consulted.
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(
        OBJ_txt2obj(kAcmeIdentifierOID, 1), ASN1_OBJECT_free);
    // The 1 marks the extension critical, as RFC 8737 requires.
    X509_EXTENSION* idExt = X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 1, value.get());
    if (!idExt) return fail(opensslError("acmeIdentifier"));
    X509_add_ext(cert.get(), idExt, -1);
    X509_EXTENSION_free(idExt);
    // Signed last, since a later change to a field would invalidate the signature.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return fail(opensslError("sign"));

    const std::string certPem = pemOf(
        [](BIO* b, void* c) { return PEM_write_bio_X509(b, static_cast<X509*>(c)); }, cert.get());
    const std::string keyPem = pemOf(
        [](BIO* b, void* k) {
            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0,
                                            nullptr, nullptr);
        },
        key.get());
    return net::CertifiedKey::FromPem(certPem, keyPem, "challenge for " + name);
}

}  // namespace wardlet::acme
