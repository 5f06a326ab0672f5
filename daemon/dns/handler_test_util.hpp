/*
 * Supplies a handler with fake collaborators and a thread to run on, so tests can ask it queries
 * without sockets. Rig::send posts a query to the loop, where ServeDNS gets a FakeWriter; the
 * writer, or one detached from it, puts the reply into a shared ReplyBox that Rig::wait blocks on.
 * Lookups that the handler makes end in FakeExchange, which answers from a script keyed by
 * address. HandlerParts must outlive the handler built from its config.
 */
#pragma once

// Test rig for the handler: a scripted in-process exchange, the other parts a handler
// is built from, a response writer that records the reply, and an io_context thread
// standing in for one listener.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "dns/handler.hpp"
#include "dns/wire_build.hpp"
#include "dns/wire_test_util.hpp"

namespace wardlet::dns::test {

namespace asio = boost::asio;
using namespace std::chrono;

// How one resolver address answers: after delay, a reply with rcode and `answers` A
// records, or a failure.
struct Behaviour {
    milliseconds delay{0};
    bool fail = false;
    std::uint8_t rcode = 0;
    int answers = 1;
    std::uint32_t ttl = 300;
};

class FakeExchange final : public Exchanger {
public:
    void Set(const std::string& addr, Behaviour b) {
        std::lock_guard lock(mu_);
        script_[addr] = b;
    }
    // The timeout argument is ignored, so a scripted delay always runs in full. The behaviour is
    // copied out under the lock and the lock released before the wait, since holding it across a
    // suspension would stall other users of the script.
    asio::awaitable<Result<wire::Bytes>> Exchange(std::span<const std::uint8_t> query, std::string_view address,
                                                  nanoseconds) override {
        Behaviour b;
        {
            std::lock_guard lock(mu_);
            // Noted before the outcome is known, so AskCount includes asks that fail.
            asks_.push_back(std::string(address));
            auto it = script_.find(std::string(address));
            if (it != script_.end()) b = it->second;
            else b.fail = true;
        }
        wire::Info info;
        wire::parse(query, info);
        if (b.delay.count() > 0) {
            asio::steady_timer t(co_await asio::this_coro::executor, b.delay);
            co_await t.async_wait(asio::use_awaitable);
        }
        if (b.fail) co_return fail("no answer");
        // The response code sits in the low four bits of the DNS flags word, so it can be combined
        // with the flag bits: 0x8180 with code 3 becomes 0x8183.
        wire::test::MsgWriter w(info.header.id, static_cast<std::uint16_t>(wire::flag::QR | wire::flag::RD |
                                                                           wire::flag::RA | b.rcode));
        w.question(wire::nameToString(info.question.name), info.question.type);
        // The last argument counts from 1 so that the records differ; it must fit one byte, so
        // they stay distinct up to 255 answers.
        for (int i = 0; i < b.answers; ++i) w.a("", b.ttl, static_cast<std::uint8_t>(i + 1));
        // As a server with EDNS does, it sends an OPT only in reply to one, repeating the query's
        // DO bit but stating its own size.
        if (info.opt.present) w.opt(1232, info.opt.doBit);
        co_return w.take();
    }
    void Close() override { closed = true; }

    std::vector<std::string> Asks() {
        std::lock_guard lock(mu_);
        return asks_;
    }
    std::size_t AskCount() { return Asks().size(); }
    bool closed = false;

private:
    std::mutex mu_;
    std::map<std::string, Behaviour> script_;
    std::vector<std::string> asks_;
};

// Blocks exactly the names given.
class FakeBlocker final : public Blocker {
public:
    explicit FakeBlocker(std::set<std::string, std::less<>> names) : names_(std::move(names)) {}
    // Compares the name exactly as given, so it relies on the handler passing lower case without a
    // final dot. The set never changes, so no lock is needed, and std::less<> allows the lookup
    // without building a string.
    bool Check(std::string_view name, std::string_view) override { return names_.contains(name); }

private:
    const std::set<std::string, std::less<>> names_;
};

// The blocker (ads.example only), cache and worker pool of a handler under test, and
// the config over them.
struct HandlerParts {
    // The cache and the config get the same clock, so advancing a fake one ages entries and moves
    // the handler's time together.
    explicit HandlerParts(const base::Clock& clock = base::systemClock()) : clock(clock), cache(hours(1), clock) {}

    HandlerConfig config(Exchanger& exchange, std::vector<std::string> upstreams) {
        return {.Matcher = blocker,
                .Exchange = exchange,
                .Cache = cache,
                .WorkerPool = pool,
                .Clock = clock,
                .Upstreams = std::move(upstreams)};
    }

    const base::Clock& clock;
    FakeBlocker blocker{{"ads.example"}};
    dns::Cache cache;
    dns::WorkerPool pool{1, 256};
};

// One reply slot shared by a writer and the writers detached from it.
struct ReplyBox {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<wire::Bytes> reply;
};

class FakeWriter final : public ResponseWriter {
public:
    FakeWriter(asio::any_io_executor ex, std::shared_ptr<ReplyBox> box, bool udp, std::string ip)
        : ex_(std::move(ex)), box_(std::move(box)), udp_(udp), ip_(asio::ip::make_address(ip)) {}
    const asio::ip::address& RemoteIP() const override { return ip_; }
    std::uint16_t RemotePort() const override { return 5353; }
    bool IsUDP() const override { return udp_; }
    void WriteMsg(std::span<const std::uint8_t> reply) override {
        std::lock_guard lock(box_->mu);
        // The first reply is kept and later ones are dropped, so a test sees what the client would
        // have received first.
        if (!box_->reply) box_->reply = wire::Bytes(reply.begin(), reply.end());
        box_->cv.notify_all();
    }
    // The writer made in Rig::send lives on the stack of the posted job, so a reply sent after
    // ServeDNS returns needs a writer of its own. Sharing the box lets that reply still reach the
    // waiting test.
    std::unique_ptr<ResponseWriter> Detach() override {
        return std::make_unique<FakeWriter>(ex_, box_, udp_, ip_.to_string());
    }
    asio::any_io_executor Executor() const override { return ex_; }

private:
    asio::any_io_executor ex_;
    std::shared_ptr<ReplyBox> box_;
    bool udp_;
    asio::ip::address ip_;
};

// Runs a handler on one loop thread, as one UDP listener would.
class Rig {
public:
    // The work guard keeps run() from returning while no query is pending. The thread uses io_ as
    // soon as it starts, so thread_ must stay the last member.
    Rig() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~Rig() {
        work_.reset();
        // Stopping drops handlers that have not run yet, so the join does not wait for long timers
        // or unfinished lookups.
        io_.stop();
        thread_.join();
    }

    // Sends msg from ip and returns a handle that waits for the reply.
    std::shared_ptr<ReplyBox> send(Handler& h, wire::Bytes msg, bool udp = true, std::string ip = "127.0.0.1") {
        auto box = std::make_shared<ReplyBox>();
        // The job runs later on the loop thread, so it owns the message and shares the box, but
        // holds the handler by reference; the handler must live until the loop has stopped.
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
        // The condition also covers a reply that arrived before the wait began. On timeout the
        // result is empty.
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
        // The coroutine refers to fn and p on this stack, which is sound because the caller blocks
        // until the value is set. Calling this from the loop thread would block the one thread
        // able to finish it.
        asio::co_spawn(io_, [&]() -> asio::awaitable<void> { p.set_value(co_await fn()); }, asio::detached);
        return p.get_future().get();
    }

    asio::io_context& io() { return io_; }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

// A udpSize of 0, the default, is how tests ask without EDNS.
inline wire::Bytes query(std::string_view name, std::uint16_t qtype, std::uint16_t id = 0x4242,
                         std::uint16_t udpSize = 0) {
    wire::Name n;
    wire::nameFromText(name, n);
    wire::Bytes out;
    wire::buildQuery(n, qtype, id, {.udpSize = udpSize}, out);
    return out;
}

}  // namespace wardlet::dns::test
