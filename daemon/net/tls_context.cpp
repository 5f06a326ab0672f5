#include "net/tls_context.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <string>

namespace wardlet::net {
namespace {

std::string opensslError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

int selectCertificate(SSL* ssl, void* arg) {
    auto* config = static_cast<const TlsConfig*>(arg);
    if (!config->certificates) return 0;
    return config->certificates->Select(ssl) ? 1 : 0;
}

// The first of the server's protocols that the client offers; none agreed
// leaves the handshake going on without ALPN (HTTP/1.1). An HTTP/2 session
// sends its TLS 1.3 session ticket with its first write (http2_session.cpp),
// so the handshake sends none.
int selectProtocol(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                   unsigned int inlen, void* arg) {
    auto* config = static_cast<const TlsConfig*>(arg);
    for (const auto& want : config->alpn) {
        for (unsigned int i = 0; i < inlen;) {
            const unsigned len = in[i];
            if (i + 1 + len > inlen) break;
            if (len == want.size() && std::equal(want.begin(), want.end(), in + i + 1)) {
                *out = in + i + 1;
                *outlen = static_cast<unsigned char>(len);
                if (want == "h2") SSL_set_num_tickets(ssl, 0);
                return SSL_TLSEXT_ERR_OK;
            }
            i += 1 + len;
        }
    }
    return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

Result<std::unique_ptr<boost::asio::ssl::context>> MakeTlsContext(const TlsConfig& config) {
    auto ctx = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    SSL_CTX* native = ctx->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1)
        return fail("tls: " + opensslError());
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // One TLS 1.3 session ticket after a full handshake instead of two: a
    // client resumes with one at a time, and each costs an encryption and a
    // write on every new connection.
    if (SSL_CTX_set_num_tickets(native, 1) != 1) return fail("tls: " + opensslError());
    // TLS 1.3: AES-128-GCM with SHA-256 first, as every client offers it; the
    // key schedule's hashes then run on the CPU's SHA-256 instructions rather
    // than SHA-384 in software, a part of each handshake's cost.
    constexpr const char* kTls13Suites =
        "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
    if (SSL_CTX_set_ciphersuites(native, kTls13Suites) != 1) return fail("tls: " + opensslError());
    SSL_CTX_set_cert_cb(native, selectCertificate, const_cast<TlsConfig*>(&config));
    SSL_CTX_set_alpn_select_cb(native, selectProtocol, const_cast<TlsConfig*>(&config));
    return ctx;
}

}  // namespace wardlet::net
