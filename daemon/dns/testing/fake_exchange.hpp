#pragma once

// An in-process exchange that answers each resolver address as scripted.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "dns/exchanger.hpp"
#include "dns/wire_test_util.hpp"

namespace wardlet::dns::test {

namespace asio = boost::asio;
using namespace std::chrono;

// How one resolver address answers: after delay, a reply with rcode and `answers` A
// records (and `trailing` bytes past them), or a failure.
struct Behaviour {
    milliseconds delay{0};
    bool fail = false;
    std::uint8_t rcode = 0;
    int answers = 1;
    std::uint32_t ttl = 300;
    std::size_t trailing = 0;  // zero bytes after the last record
    bool edns = true;          // an OPT record in reply to one
};

class FakeExchange final : public Exchanger {
public:
    void Set(const std::string& addr, Behaviour b) {
        std::lock_guard lock(mu_);
        script_[addr] = b;
    }
    asio::awaitable<Result<wire::Bytes>> Exchange(std::span<const std::uint8_t> query, std::string_view address,
                                                  nanoseconds) override {
        Behaviour b;
        {
            std::lock_guard lock(mu_);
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
        wire::test::MsgWriter w(info.header.id, static_cast<std::uint16_t>(wire::flag::QR | wire::flag::RD |
                                                                           wire::flag::RA | b.rcode));
        w.question(wire::nameToString(info.question.name), info.question.type);
        for (int i = 0; i < b.answers; ++i) w.a("", b.ttl, static_cast<std::uint8_t>(i + 1));
        if (info.opt.present && b.edns) w.opt(1232, info.opt.doBit);
        wire::Bytes reply = w.take();
        reply.resize(reply.size() + b.trailing);
        co_return reply;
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

}  // namespace wardlet::dns::test
