#pragma once

// The write time-out of one connection; internal to net/. A write that has not
// finished within the limit runs `expire` (which closes the socket, so the
// write fails); the write of a long answer goes in pieces, each under the
// limit, so a peer that reads slowly but steadily is never cut. Everything
// runs on the connection's loop.

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace wardlet::net {

class WriteDeadline {
public:
    WriteDeadline(const boost::asio::any_io_executor& loop, std::chrono::milliseconds limit)
        : timer_(loop), limit_(limit) {}

    // `owner` keeps the connection (and so this) alive while `expire` runs.
    template <class T, class Expire>
    boost::asio::awaitable<T> Guard(boost::asio::awaitable<T> write, std::weak_ptr<void> owner, Expire expire) {
        const std::uint64_t gen = ++gen_;
        if (limit_.count() > 0) {
            timer_.expires_after(limit_);
            timer_.async_wait([this, owner = std::move(owner), expire = std::move(expire),
                               gen](const boost::system::error_code& ec) {
                auto alive = owner.lock();
                if (!ec && alive && gen_ == gen) expire();
            });
        }
        T result = co_await std::move(write);
        ++gen_;
        timer_.cancel();
        co_return result;
    }

private:
    boost::asio::steady_timer timer_;
    const std::chrono::milliseconds limit_;
    std::uint64_t gen_ = 0;  // the write the timer is for
};

}  // namespace wardlet::net
