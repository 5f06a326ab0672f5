#pragma once

// An HTTPS listener on 127.0.0.1 (an ephemeral port) whose certificate is
// self-signed, made afresh for each instance: a client that verifies its peer
// must refuse it. A client that does not would get "HTTP/1.1 200" with body
// {"ok":true} to anything. Runs its own thread; stops and joins when destroyed.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace wardlet::testing {

class SelfSignedTLSServer {
public:
    SelfSignedTLSServer();
    ~SelfSignedTLSServer();
    SelfSignedTLSServer(const SelfSignedTLSServer&) = delete;
    SelfSignedTLSServer& operator=(const SelfSignedTLSServer&) = delete;

    // "https://127.0.0.1:<port>"
    std::string URL() const;

    int Connections() const { return connections_.load(); }    // TCP connections accepted
    int Handshakes() const { return handshakes_.load(); }      // TLS handshakes completed
    int RequestsAnswered() const { return answered_.load(); }  // HTTP answers sent

private:
    void serve();
    void serveOne(int fd);

    void* ctx_ = nullptr;  // SSL_CTX
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> handshakes_{0};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

}  // namespace wardlet::testing
