#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "dns/serve.hpp"

namespace wardlet::dns {

// DNS over TCP on one address, on a thread of its own: length-prefixed messages,
// queries of one connection answered in order.
class TcpListener {
public:
    static constexpr std::chrono::seconds kReadTimeout{2};    // first message, and any message body
    static constexpr std::chrono::seconds kIdleTimeout{8};    // between queries of one connection
    static constexpr std::chrono::seconds kWriteTimeout{2};
    static constexpr std::chrono::seconds kAnswerLimit{10};   // a lookup that never answers
    static constexpr std::size_t kMaxConnections = 1024;

    TcpListener(boost::asio::ip::tcp::endpoint ep, QueryHandler& handler);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens, then serves in the background; a failure is logged as "dns tcp listener: %v".
    void Start();
    // Closes the listening socket and every connection; returns once they are closed.
    void Stop();
    // Waits until the connections' lookups have ended.
    void Join();

private:
    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> serveConn(std::shared_ptr<boost::asio::ip::tcp::socket> s);

    const boost::asio::ip::tcp::endpoint ep_;
    QueryHandler& handler_;
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    boost::asio::ip::tcp::acceptor acceptor_;
    std::set<std::shared_ptr<boost::asio::ip::tcp::socket>> conns_;  // touched on the thread only
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace wardlet::dns
