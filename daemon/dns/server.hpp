#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "dns/serve.hpp"
#include "dns/tcp_listener.hpp"
#include "dns/udp_listener.hpp"

namespace wardlet::dns {

// One running set of DNS listeners on one address: several UDP sockets sharing
// the port, each with its own thread, and one TCP listener.
class Server {
public:
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The number of UDP listeners.
    int Listeners() const { return static_cast<int>(udps_.size()); }
    // The port the listeners are bound to (useful when port 0 was asked).
    std::uint16_t Port() const { return port_; }

    // Stops the UDP listeners one by one (each socket is closed when its stop
    // returns, so the port can be bound again at once), then TCP; waits for
    // the lookups still running, then closes the handler. Later calls do nothing.
    void Shutdown();

private:
    friend Result<std::unique_ptr<Server>> StartWithOptions(std::string_view, QueryHandler&, int, int);
    explicit Server(QueryHandler& handler) : handler_(handler) {}

    QueryHandler& handler_;
    std::vector<std::unique_ptr<UdpListener>> udps_;
    std::unique_ptr<TcpListener> tcp_;
    std::uint16_t port_ = 0;
    bool shut_ = false;
};

inline constexpr int kDefaultSocketBuffer = 4 * 1024 * 1024;

// listeners < 1: one per processor, 1 to 8 (exactly 1 on port 0 or an empty
// port). bufferBytes < 1: 4 MiB. Fails, leaving nothing open, when a UDP socket
// cannot be opened; a TCP failure is only logged.
Result<std::unique_ptr<Server>> StartWithOptions(std::string_view address, QueryHandler& handler, int listeners,
                                                 int bufferBytes);

Result<std::unique_ptr<Server>> Start(std::string_view address, QueryHandler& handler);

}  // namespace wardlet::dns
