#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <shared_mutex>
#include <span>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "dns/serve.hpp"

namespace wardlet::dns {

// One UDP socket of the listen address with a thread and event loop of its own.
// Datagrams are read and answered in batches (recvmmsg / sendmmsg); queries that
// the handler answers at once are sent in the batch, lookups continue as
// coroutines on this thread and answer through a detached writer. Answers a
// detached writer gives on this thread (where lookups end) are gathered too and
// sent by one flush once the loop's ready work has run, so a round of upstream
// replies reaches its clients in one sendmmsg rather than one call each.
class UdpListener {
public:
    // fd: a bound, non-blocking UDP socket (owned from here on). wildcard: bound
    // to the unspecified address, so each reply is sent from the address the
    // query came to.
    UdpListener(int fd, bool wildcard, QueryHandler& handler);
    ~UdpListener();
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    void Start();
    // Closes the socket on the listener's thread and returns once it is closed.
    void Stop();
    // Waits until the lookups still running on the thread have ended.
    void Join();

    // The socket's state shared with detached writers, which may outlive the
    // listener: a reply after Stop is dropped, never sent on a reused descriptor.
    struct SendState {
        std::shared_mutex mu;  // shared by senders, exclusive to close
        int fd = -1;
        bool closed = false;  // while the listener's thread runs, written there only
        UdpListener* owner = nullptr;  // reached only from its own thread, while that runs
    };

    // Where a datagram came from and which local address it reached.
    struct Peer {
        sockaddr_storage addr{};
        socklen_t addrLen = 0;
        bool hasDst = false;
        int dstFamily = 0;
        in6_pktinfo dst6{};
        in_pktinfo dst4{};
    };

    static constexpr int kBatch = 32;
    static constexpr std::size_t kRecvSize = 4096;
    static constexpr std::size_t kSendSize = 4096;

private:
    struct Batch;
    class FastWriter;
    class DetachedWriter;
    boost::asio::awaitable<void> serve();
    void handleBatch(int n);
    void flush();
    // Adds a reply to the send batch on the listener's thread and makes sure a
    // flush follows.
    void sendLater(const Peer& peer, std::span<const std::uint8_t> reply);

    QueryHandler& handler_;
    const bool wildcard_;
    boost::asio::io_context io_{1};
    // Keeps the loop alive until Join, so Stop always finds it running.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    boost::asio::ip::udp::socket sock_;
    std::shared_ptr<SendState> state_;
    std::unique_ptr<Batch> batch_;
    std::thread thread_;
};

}  // namespace wardlet::dns
