#pragma once

// An in-process exchange that answers each resolver address as scripted; its delays
// run on the given timers, so on virtual time under a scenario (scenario.hpp).

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dns/exchanger.hpp"
#include "dns/timers.hpp"
#include "dns/wire_test_util.hpp"

namespace wardlet::dns::test {

namespace asio = boost::asio;
using namespace std::chrono;

// How one resolver address answers: after delay, a reply with rcode and `answers` A
// records (and `trailing` bytes past them), or a failure; a silent one fails when
// the ask's time-out runs out.
struct Behaviour {
    milliseconds delay{0};
    bool fail = false;
    bool silent = false;
    std::uint8_t rcode = 0;
    int answers = 1;
    std::uint32_t ttl = 300;
    std::size_t trailing = 0;  // zero bytes after the last record
    bool edns = true;          // an OPT record in reply to one
};

class FakeExchange final : public Exchanger {
public:
    explicit FakeExchange(const Timers& timers = steadyTimers()) : timers_(timers) {}

    void Set(const std::string& addr, Behaviour b) {
        std::lock_guard lock(mu_);
        script_[addr] = b;
    }
    using Exchanger::Exchange;
    asio::awaitable<Result<wire::Bytes>> Exchange(std::span<const std::uint8_t> query, const Upstream& to,
                                                  nanoseconds timeout) override {
        Behaviour b;
        {
            std::lock_guard lock(mu_);
            asks_.push_back(to.address);
            auto it = script_.find(to.address);
            if (it != script_.end()) b = it->second;
            else b.fail = true;
        }
        wire::Info info;
        wire::parse(query, info);
        if (b.silent) {
            co_await sleepFor(timers_, timeout);
            co_return fail("timed out");
        }
        if (b.delay.count() > 0) co_await sleepFor(timers_, b.delay);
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
    const Timers& timers_;
    std::mutex mu_;
    std::map<std::string, Behaviour> script_;
    std::vector<std::string> asks_;
};

}  // namespace wardlet::dns::test
