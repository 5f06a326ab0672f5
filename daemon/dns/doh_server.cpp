/*
 * Chooses the TLS settings for DNS over HTTPS and runs the HTTPS server that passes its requests
 * to a DoHHandler. StartDoH first puts the handler into a DoHServer, then gives the HTTP server
 * callbacks that hold a plain pointer to it, and then starts listening. Shutdown goes the other
 * way: the HTTP server stops before the handler is freed, so a callback does not outlive what it
 * points to.
 */
#include "dns/doh_server.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "acme/autocert.hpp"
#include "base/cpus.hpp"
#include "base/log.hpp"
#include "net/pem_certificates.hpp"

namespace wardlet::dns {
namespace {

// Only the head has a time-out the clients rely on; the others keep a stalled
// peer from holding a connection for ever.
constexpr std::chrono::seconds kHeaderTimeout{10};
constexpr std::chrono::seconds kBodyTimeout{10};

// A variable that is set but empty counts as unset and gives the fallback.
std::string envOr(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback);
}

}  // namespace

Result<net::TlsConfig> DoHTLSConfig(std::string_view certFile, std::string_view keyFile,
                                    std::string_view autocertHost, std::string_view cacheDir) {
    // The host alone decides: when it is given, the file names are not looked at. The extra ALPN
    // name lets the authority's TLS-ALPN-01 check be answered on this same listener.
    if (!autocertHost.empty()) {
        return net::TlsConfig{
            .certificates = std::make_shared<acme::AutocertSource>(acme::AutocertConfig{
                .host = std::string(autocertHost),
                .cacheDir = std::string(cacheDir),
                .directoryURL = envOr("WARDLET_ACME_DIRECTORY", acme::kLetsEncryptDirectory),
                .caFile = envOr("WARDLET_ACME_CA_FILE", ""),
            }),
            .alpn = {"h2", "http/1.1", std::string(acme::kAcmeTlsProtocol)},
        };
    }
    return net::TlsConfig{
        .certificates = std::make_shared<net::PemCertificateSource>(std::string(certFile),
                                                                    std::string(keyFile)),
        .alpn = {"h2", "http/1.1"},
    };
}

DoHServer::~DoHServer() { Shutdown(); }

void DoHServer::Shutdown() {
    // srv_ is null if the object goes before a server was made for it.
    if (srv_) srv_->Shutdown(kShutdownGrace);
    handler_.reset();
}

Result<std::unique_ptr<DoHServer>> StartDoH(std::string_view address, net::TlsConfig tls,
                                            std::unique_ptr<DoHHandler> handler) {
    std::unique_ptr<DoHServer> s(new DoHServer(std::move(handler)));
    // Stays valid when the DoHServer changes hands, since the handler lives on the heap and is
    // freed after the server has stopped.
    DoHHandler* h = s->handler_.get();
    net::HttpServer::Config c;
    c.address = std::string(address);
    c.name = "doh";
    c.handler = [h](net::Request req, net::Responder w) {
        h->ServeHTTP(std::move(req), std::move(w));
    };
    // ServeHTTP never blocks: it runs, and a cached answer is made, where the
    // request was read.
    c.ioThreads = std::clamp(base::UsableCpus(), 1, 8);
    c.workers = 1;
    c.handlerOnIoThread = true;
    c.headerTimeout = kHeaderTimeout;
    c.bodyTimeout = kBodyTimeout;
    c.idleTimeout = DoHServer::kIdleTimeout;
    // Asked with the head alone, so an overlong body gets the status the handler would choose,
    // such as 415 for a wrong type.
    c.bodyLimit = [h](const net::Request& head) { return h->BodyLimitFor(head); };
    c.OnServeError = [](const Error& e) { base::logf("doh: {}", e.message()); };
    c.tls = std::move(tls);
    s->srv_ = std::make_unique<net::HttpServer>(std::move(c));
    // On failure `s` is destroyed on return, so Shutdown also runs on a server whose Start failed.
    if (auto st = s->srv_->Start(); !st) return fail(st.error());
    return s;
}

}  // namespace wardlet::dns
