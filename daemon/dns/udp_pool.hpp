#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/clock.hpp"
#include "dns/upstream.hpp"

namespace wardlet::dns {

// Idle connected UDP sockets per event loop and resolver address, so busy
// resolvers are asked without a socket set-up per query. An idle socket stays
// with the event loop (execution context) it was opened on, registered with its
// reactor, so taking it again costs no system call; it is closed when that loop
// ends at the latest.
//
// Locking: each event loop's idle sockets have one mutex, held for one queue
// operation, so loops never meet on a lock; the pool's list of the loops that
// keep its sockets is locked only when a loop joins it and when idle counts.
// No lock is held across an exchange.
class UdpPool {
public:
    using Socket = boost::asio::ip::udp::socket;
    static constexpr std::size_t kPerAddress = 64;  // per event loop
    static constexpr std::chrono::seconds kMaxIdle{30};

    explicit UdpPool(const base::Clock& clock = base::systemClock());
    ~UdpPool();
    UdpPool(const UdpPool&) = delete;
    UdpPool& operator=(const UdpPool&) = delete;

    // The oldest idle socket to `to` of the executor's event loop that was used at
    // most 30 s ago, or none. Older ones met on the way are closed.
    std::optional<Socket> get(const boost::asio::any_io_executor& ex, const Upstream& to);

    // Gives a socket back (it has just carried a good exchange) to the loop it was
    // opened on. After Close, or when that loop already keeps 64 for the address,
    // the socket is closed instead.
    void put(const Upstream& to, Socket sock);

    // Ends pooling; exchanges still work, each on a socket of its own. Idle sockets
    // are closed by their own loop: at its next use of the pool, or when it ends.
    void Close();
    bool closed() const;

    // Idle sockets kept for the address, over every loop.
    std::size_t idle(std::string_view address);

private:
    struct Shelf;
    struct State;
    class LoopSockets;

    const base::Clock& clock_;
    std::shared_ptr<State> state_;
};

}  // namespace wardlet::dns
