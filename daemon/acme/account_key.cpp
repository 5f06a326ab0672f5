/*
 * Keeps the P-256 key that signs an ACME account's requests, and makes the separate key and
 * signing request for a certificate. LoadOrCreate reads or stores the account key and derives its
 * JWK once; Thumbprint hashes that text, and Sign embeds it when `kid` is empty.
 * MakeCertificateRequest shares no state with the account: its key is new on each call and goes
 * back to the caller as PEM beside the DER request.
 */
#include "acme/account_key.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <vector>

#include "base/base64url.hpp"
#include "base/file_io.hpp"
#include "base/json.hpp"

namespace wardlet::acme {
namespace {

constexpr int kCoordBytes = 32;  // P-256

// Reports the newest entry of OpenSSL's per-thread error queue, then empties the queue so that a
// later message cannot pick up a stale reason.
std::string opensslError(std::string_view what) {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = e ? ERR_reason_error_string(e) : nullptr;
    return fmt::format("{}: {}", what, reason ? reason : "unknown error");
}

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string bioText(BIO* b) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

Result<std::string> keyPem(EVP_PKEY* key) {
    BioPtr b(BIO_new(BIO_s_mem()));
    // The null cipher writes the key unencrypted, so whoever stores the text must restrict the
    // file, as LoadOrCreate does with mode 0600.
    if (PEM_write_bio_PrivateKey(b.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return fail(opensslError("write key"));
    return bioText(b.get());
}

// Returns a public coordinate as exactly 32 big-endian bytes: a value that needs only 31 gets one
// zero byte in front. A value over 32 bytes, as a P-384 key normally has, makes BN_bn2binpad
// return -1 and is refused.
Result<std::string> coordinate(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return fail(opensslError("read public key"));
    std::string out(kCoordBytes, '\0');
    const int n = BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), kCoordBytes);
    BN_free(bn);
    if (n != kCoordBytes) return fail("read public key: not a P-256 key");
    return out;
}

Result<std::string> sha256(std::string_view data) {
    unsigned char md[32];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
        return fail(opensslError("sha256"));
    return std::string(reinterpret_cast<char*>(md), len);
}

}  // namespace

AccountKey::AccountKey(EVP_PKEY* key) : key_(key) {}

AccountKey::~AccountKey() { EVP_PKEY_free(key_); }

Result<std::unique_ptr<AccountKey>> AccountKey::LoadOrCreate(const std::string& path) {
    EVP_PKEY* key = nullptr;
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.valid()) {
        auto text = base::readFd(fd.get(), path);
        if (!text) return fail(text.error());
        BioPtr b(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
        key = PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr);
        if (!key) return fail(opensslError(path));
    } else if (errno == ENOENT) {
        // Only a file that does not exist leads to a new key. Other open errors, such as a denied
        // permission, are returned, so they do not replace an existing account key.
        key = EVP_EC_gen("P-256");
        if (!key) return fail(opensslError("make account key"));
        auto pem = keyPem(key);
        if (!pem) {
            EVP_PKEY_free(key);
            return fail(pem.error());
        }
        // The key is on disk before the caller gets it, so an account registered with it can still
        // be used after a restart. Until an AccountKey owns the key, failure paths free it by
        // hand.
        if (auto st = base::writeFileAtomic(path, *pem, 0600); !st) {
            EVP_PKEY_free(key);
            return fail(st.error());
        }
    } else {
        return fail(base::sysError("open", path, errno));
    }
    // From here the destructor frees the key on the early returns below.
    std::unique_ptr<AccountKey> k(new AccountKey(key));
    auto x = coordinate(key, OSSL_PKEY_PARAM_EC_PUB_X);
    if (!x) return fail(x.error());
    auto y = coordinate(key, OSSL_PKEY_PARAM_EC_PUB_Y);
    if (!y) return fail(y.error());
    // Thumbprint hashes this text byte for byte, so adding even a space would change the
    // thumbprint of the same key. The doubled braces are fmt's escape for single ones.
    k->jwk_ = fmt::format(R"({{"crv":"P-256","kty":"EC","x":"{}","y":"{}"}})",
                          base::encodeBase64URL(*x), base::encodeBase64URL(*y));
    return k;
}

// An empty result means that the digest failed.
std::string AccountKey::Thumbprint() const {
    auto digest = sha256(jwk_);
    return digest ? base::encodeBase64URL(*digest) : std::string();
}

Result<std::string> AccountKey::Sign(std::string_view payload, std::string_view nonce,
                                     std::string_view url, std::string_view kid) const {
    base::OrderedJson header;
    header["alg"] = "ES256";
    if (kid.empty()) {
        header["jwk"] = base::Json::parse(jwk_);
    } else {
        header["kid"] = kid;
    }
    header["nonce"] = nonce;
    header["url"] = url;
    const std::string protectedB64 = base::encodeBase64URL(base::dumpJson(header));
    const std::string payloadB64 = base::encodeBase64URL(payload);
    // The signature covers the encoded texts, and the same two strings go into the result, so a
    // verifier checks the very bytes signed here.
    const std::string input = protectedB64 + "." + payloadB64;

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t derLen = 0;
    // The call with a null buffer only asks for the largest possible DER size. The second call
    // sets derLen to the size written, which can be smaller, so the parser below gets derLen and
    // not der.size().
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &derLen,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
        return fail(opensslError("sign"));
    std::vector<unsigned char> der(derLen);
    if (EVP_DigestSign(ctx.get(), der.data(), &derLen,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
        return fail(opensslError("sign"));
    // JWS wants r and s as two fixed-size big-endian numbers, not DER.
    const unsigned char* p = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)), ECDSA_SIG_free);
    if (!sig) return fail(opensslError("sign"));
    // r fills bytes 0 to 31 and s bytes 32 to 63, each padded with zeros on the left.
    std::string raw(2 * kCoordBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, kCoordBytes) != kCoordBytes ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + kCoordBytes, kCoordBytes) != kCoordBytes)
        return fail("sign: signature out of range");

    base::OrderedJson jws;
    jws["protected"] = protectedB64;
    jws["payload"] = payloadB64;
    jws["signature"] = base::encodeBase64URL(raw);
    return base::dumpJson(jws);
}

Result<CertificateRequest> MakeCertificateRequest(std::string_view host) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) return fail(opensslError("make certificate key"));
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), X509_REQ_free);
    const std::string name(host);
    X509_NAME* subject = X509_REQ_get_subject_name(req.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    X509_REQ_set_pubkey(req.get(), key.get());
    const std::string san = "DNS:" + name;
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
    if (!ext) {
        // The stack is still empty here, so freeing it alone is enough. After the push it owns the
        // extension, and pop_free below releases both once the request holds its own encoding of
        // them.
        sk_X509_EXTENSION_free(exts);
        return fail(opensslError("certificate request"));
    }
    sk_X509_EXTENSION_push(exts, ext);
    X509_REQ_add_extensions(req.get(), exts);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    // Signing comes last because the signature covers the subject, the public key and the
    // extensions. Success returns the signature's size, not 1.
    if (X509_REQ_sign(req.get(), key.get(), EVP_sha256()) <= 0)
        return fail(opensslError("sign certificate request"));

    CertificateRequest out;
    // A null pointer makes i2d_X509_REQ allocate the buffer, which must go back through
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int n = i2d_X509_REQ(req.get(), &der);
    if (n <= 0) return fail(opensslError("encode certificate request"));
    out.csrDer.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    auto pem = keyPem(key.get());
    if (!pem) return fail(pem.error());
    out.keyPem = std::move(*pem);
    return out;
}

}  // namespace wardlet::acme
