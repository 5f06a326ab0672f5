#pragma once

// Test rig for the handler: the parts a handler is built from and an io_context
// thread standing in for one listener.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "dns/handler.hpp"
#include "dns/testing/fake_blocker.hpp"
#include "dns/testing/fake_exchange.hpp"
#include "dns/testing/fake_writer.hpp"
#include "dns/wire_build.hpp"

namespace wardlet::dns::test {

namespace asio = boost::asio;
using namespace std::chrono;

// The blocker (ads.example only), cache and worker pool of a handler under test, and
// the config over them.
struct HandlerParts {
    explicit HandlerParts(const base::Clock& clock = base::systemClock(), const Timers& timers = steadyTimers())
        : clock(clock), timers(timers), cache(hours(1), clock) {}

    HandlerConfig config(Exchanger& exchange, std::vector<std::string> upstreams) {
        return {.Matcher = blocker,
                .Exchange = exchange,
                .Cache = cache,
                .WorkerPool = pool,
                .Clock = clock,
                .Timers = timers,
                .Upstreams = std::move(upstreams)};
    }

    const base::Clock& clock;
    const Timers& timers;
    FakeBlocker blocker{{"ads.example"}};
    dns::Cache cache;
    dns::WorkerPool pool{1, 256};
};

// Runs a handler on one loop thread, as one UDP listener would.
class Rig {
public:
    Rig() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~Rig() {
        work_.reset();
        io_.stop();
        thread_.join();
    }

    // Sends msg from ip and returns a handle that waits for the reply.
    std::shared_ptr<ReplyBox> send(Handler& h, wire::Bytes msg, bool udp = true, std::string ip = "127.0.0.1") {
        auto box = std::make_shared<ReplyBox>();
        asio::post(io_, [&h, box, msg = std::move(msg), udp, ip, this] {
            wire::Info info;
            if (wire::parse(msg, info) != wire::WireError::kOk) ADD_FAILURE() << "unparsable query";
            FakeWriter w(io_.get_executor(), box, udp, ip);
            h.ServeDNS(w, msg, info);
        });
        return box;
    }

    static std::optional<wire::Bytes> wait(const std::shared_ptr<ReplyBox>& box, milliseconds limit = seconds(5)) {
        std::unique_lock lock(box->mu);
        box->cv.wait_for(lock, limit, [&] { return box->reply.has_value(); });
        return box->reply;
    }

    std::optional<wire::Bytes> ask(Handler& h, wire::Bytes msg, bool udp = true, std::string ip = "127.0.0.1") {
        return wait(send(h, std::move(msg), udp, std::move(ip)));
    }

    // Runs a coroutine on the loop and waits for its value.
    template <class T>
    T run(std::function<asio::awaitable<T>()> fn) {
        std::promise<T> p;
        asio::co_spawn(io_, [&]() -> asio::awaitable<void> { p.set_value(co_await fn()); }, asio::detached);
        return p.get_future().get();
    }

    asio::io_context& io() { return io_; }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

inline wire::Bytes query(std::string_view name, std::uint16_t qtype, std::uint16_t id = 0x4242,
                         std::uint16_t udpSize = 0) {
    wire::Name n;
    wire::nameFromText(name, n);
    wire::Bytes out;
    wire::buildQuery(n, qtype, id, {.udpSize = udpSize}, out);
    return out;
}

}  // namespace wardlet::dns::test
