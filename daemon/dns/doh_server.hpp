#pragma once

// The DNS-over-HTTPS listener: an HTTPS server (HTTP/2 and HTTP/1.1) whose only
// handler is a DoHHandler, and the TLS settings it presents.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "dns/doh_handler.hpp"
#include "net/http_server.hpp"
#include "net/tls.hpp"

namespace wardlet::dns {

// With an automatic-certificate host the PEM files are ignored: certificates
// for that one name come from an ACME authority through TLS-ALPN-01 on this
// listener, kept in `cacheDir`; the directory is Let's Encrypt's production
// one unless WARDLET_ACME_DIRECTORY names another, and WARDLET_ACME_CA_FILE
// adds trust for its server. ALPN: "h2", "http/1.1", "acme-tls/1".
// Otherwise the chain and key are read from the two PEM files, again whenever
// they change; ALPN: "h2", "http/1.1". Broken files, a failed issuance or
// another server name fail the handshakes, never this call.
Result<net::TlsConfig> DoHTLSConfig(std::string_view certFile, std::string_view keyFile,
                                    std::string_view autocertHost, std::string_view cacheDir);

class DoHServer {
  public:
    static constexpr std::chrono::seconds kShutdownGrace{3};
    // A connection that sends no request for this long is closed.
    static constexpr std::chrono::seconds kIdleTimeout{60};

    ~DoHServer();
    DoHServer(const DoHServer&) = delete;
    DoHServer& operator=(const DoHServer&) = delete;

    std::uint16_t Port() const { return srv_->Port(); }
    // Its HTTPS server, for the connection counts of the metrics page.
    const net::HttpServer& Http() const { return *srv_; }

    // Stops accepting and lets running requests (and HTTP/2 streams) finish
    // for up to 3 s, then closes what is left; then waits for the lookups
    // still running on the I/O threads. Later calls return at once.
    void Shutdown();

  private:
    friend Result<std::unique_ptr<DoHServer>> StartDoH(std::string_view, net::TlsConfig,
                                                       std::unique_ptr<DoHHandler>);
    explicit DoHServer(std::unique_ptr<DoHHandler> handler) : handler_(std::move(handler)) {}

    std::unique_ptr<DoHHandler> handler_;
    std::unique_ptr<net::HttpServer> srv_;
};

// Listening when it returns (a listen error is returned at once); serves in
// the background until Shutdown. Accepting that fails for good later logs
// "doh: <cause>".
Result<std::unique_ptr<DoHServer>> StartDoH(std::string_view address, net::TlsConfig tls,
                                            std::unique_ptr<DoHHandler> handler);

}  // namespace wardlet::dns
