/*
 * Runs a small TLS server on one background thread, which takes connections one after another. The
 * constructor prepares the certificate, the TLS context and the listening socket before it starts
 * the thread, since serve() uses them without a lock. serveOne() carries a connection through
 * handshake, request and answer, and leaves early at the first step that fails. The atomic
 * counters, raised along the way, let a test see how far its client got.
 */
#include "testing/self_signed_tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string_view>

namespace wardlet::testing {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// A P-256 key and a certificate for 127.0.0.1 signed by that key itself.
std::pair<KeyPtr, CertPtr> selfSigned() {
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    CertPtr cert(X509_new(), X509_free);
    if (!key || !cert) return {std::move(key), std::move(cert)};
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Starting an hour back keeps the certificate valid for a clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    // Clients match an IP address against this extension, so the name is right and only the
    // missing trust is left to refuse.
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1")) {
        // X509_add_ext stores a copy, so the extension is still ours to free.
        X509_add_ext(cert.get(), san, -1);
        X509_EXTENSION_free(san);
    }
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(cert.get(), key.get(), EVP_sha256());
    return {std::move(key), std::move(cert)};
}

}  // namespace

SelfSignedTLSServer::SelfSignedTLSServer() {
    auto [key, cert] = selfSigned();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ctx_ = ctx;
    bool ok = key && cert && ctx && SSL_CTX_use_certificate(ctx, cert.get()) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, key.get()) == 1;
    EXPECT_TRUE(ok) << "self-signed certificate";

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address asks for port 0, so the kernel chooses one at bind and getsockname reads it back
    // into addr.
    bool listening = listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::listen(listenFd_, 16) == 0 &&
                     ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    EXPECT_TRUE(listening) << "listen on 127.0.0.1";
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

SelfSignedTLSServer::~SelfSignedTLSServer() {
    // The thread must be joined before the socket and the context it uses are released.
    stop_ = true;
    thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string SelfSignedTLSServer::URL() const { return "https://127.0.0.1:" + std::to_string(port_); }

void SelfSignedTLSServer::serve() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // Waiting at most 20 ms at a time lets the loop notice stop_ even when no client comes.
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        serveOne(fd);
        ::close(fd);
    }
}

void SelfSignedTLSServer::serveOne(int fd) {
    // A peer that stops talking must not hold up the destructor for long.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(static_cast<SSL_CTX*>(ctx_)), SSL_free);
    if (!ssl) return;
    // SSL_set_fd does not hand over the descriptor: serve() closes it after this returns.
    SSL_set_fd(ssl.get(), fd);
    // A client that rejects the certificate breaks off here, so it counts as a connection but not
    // as a handshake.
    if (SSL_accept(ssl.get()) != 1) return;
    ++handshakes_;
    char buf[4096];
    std::string head;
    // The blank line ends the request head, which may arrive in several reads; its content is not
    // looked at.
    while (head.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl.get(), buf, sizeof buf);
        if (n <= 0) return;
        head.append(buf, static_cast<std::size_t>(n));
    }
    constexpr std::string_view kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
        "{\"ok\":true}";
    if (SSL_write(ssl.get(), kAnswer.data(), static_cast<int>(kAnswer.size())) > 0) ++answered_;
    SSL_shutdown(ssl.get());
}

}  // namespace wardlet::testing
