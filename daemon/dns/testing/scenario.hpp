#pragma once

// Replay tests of the handler on virtual time: a table of steps (client queries,
// scripted resolver behaviour, clock moves, expected replies, asks and counters) run in
// order against one handler. The handler's loop is an io_context run on the test's own
// thread, and every timer of resolution and of the fake exchange is a FakeTimers alarm,
// so a step sees exactly what has happened by its virtual time: no sleeps, no windows.
//
//   Scenario s(tweak);              handler over a FakeExchange, answering kUp by default
//   s.Run({steps...});              each step traced by its index and kind
//
// Steps:
//   Ask{tag, name, qtype}            a client query; its reply is looked up by tag
//   Script{address, behaviour}       how a resolver address answers from now on
//   Advance{by}                      moves virtual time, setting off each due alarm in turn
//   ExpectReply{tag, rcode, answers, question}  the query has its reply (rcode -1: none yet)
//   ExpectAsks{addresses}            the exchange's asks so far, in order
//   ExpectVias{vias}                 the via labels of the recorded queries, in order
//   ExpectCounters{...}              handler counters, exact
//   Do{fn}                           anything else on the handler, between steps

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/clock.hpp"
#include "dns/handler.hpp"
#include "dns/testing/fake_exchange.hpp"
#include "dns/testing/fake_timers.hpp"
#include "dns/testing/fake_writer.hpp"
#include "dns/testing/handler_rig.hpp"

namespace wardlet::dns::test {

inline constexpr const char* kScenarioUpstream = "10.0.0.1:53";

struct Ask {
    std::string tag;
    std::string name;
    std::uint16_t qtype = wire::type::A;
};
struct Script {
    std::string address;
    Behaviour behaviour;
};
struct Advance {
    milliseconds by;
};
struct ExpectReply {
    std::string tag;
    int rcode = 0;  // -1: no reply yet
    int answers = -1;  // -1: any
    std::string question;  // the question name as the reply spells it; "": any
};
struct ExpectAsks {
    std::vector<std::string> addresses;
};
struct ExpectVias {
    std::vector<std::string> vias;
};
struct ExpectCounters {
    std::uint64_t allowed = 0;
    std::uint64_t cached = 0;
    std::uint64_t coalesced = 0;
    std::uint64_t servFail = 0;
    std::uint64_t forwarded = 0;
    std::uint64_t rejected = 0;  // lookups refused an upstream slot
    std::size_t refreshes = 0;   // background refreshes running
};
struct Do {
    std::function<void(Handler&, dns::Cache&)> fn;
};
using Step = std::variant<Ask, Script, Advance, ExpectReply, ExpectAsks, ExpectVias, ExpectCounters, Do>;

class Scenario {
public:
    explicit Scenario(const std::function<void(HandlerConfig&)>& tweak = nullptr)
        : timers_(clock_), exchange_(timers_), parts_(clock_, timers_), handler_(config(tweak)) {
        exchange_.Set(kScenarioUpstream, {});
    }
    ~Scenario() { parts_.pool.Close(); }

    void Run(const std::vector<Step>& steps) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            std::visit([this](const auto& s) { apply(s); }, steps[i]);
            settle();
        }
    }

private:
    static constexpr std::uint16_t kFirstID = 0x100;

    HandlerConfig config(const std::function<void(HandlerConfig&)>& tweak) {
        HandlerConfig c = parts_.config(exchange_, {kScenarioUpstream});
        c.OnRecord = [this](const model::Query&, const std::string& via) { vias_.push_back(via); };
        if (tweak) tweak(c);
        return c;
    }

    // Runs every handler that is ready at the current virtual time.
    void settle() {
        io_.restart();
        io_.poll();
    }

    void apply(const Ask& s) {
        auto id = static_cast<std::uint16_t>(kFirstID + boxes_.size());
        auto box = std::make_shared<ReplyBox>();
        boxes_[s.tag] = {box, id};
        wire::Bytes msg = query(s.name, s.qtype, id);
        wire::Info info;
        ASSERT_EQ(wire::parse(msg, info), wire::WireError::kOk);
        FakeWriter w(io_.get_executor(), box, true, "127.0.0.1");
        handler_.ServeDNS(w, msg, info);
    }
    void apply(const Script& s) { exchange_.Set(s.address, s.behaviour); }
    void apply(const Advance& s) {
        const Timers::time_point until = timers_.Now() + s.by;
        for (;;) {
            settle();
            auto next = timers_.NextDeadline();
            if (!next || *next > until) break;
            timers_.AdvanceTo(*next);
        }
        timers_.AdvanceTo(until);
    }
    void apply(const ExpectReply& s) {
        auto it = boxes_.find(s.tag);
        ASSERT_NE(it, boxes_.end()) << "no query tagged " << s.tag;
        std::optional<wire::Bytes> reply;
        {
            std::lock_guard lock(it->second.box->mu);
            reply = it->second.box->reply;
        }
        if (s.rcode < 0) {
            EXPECT_FALSE(reply.has_value()) << s.tag << " has a reply already";
            return;
        }
        ASSERT_TRUE(reply.has_value()) << s.tag << " has no reply";
        wire::Info info;
        ASSERT_EQ(wire::parse(*reply, info), wire::WireError::kOk);
        EXPECT_EQ(info.header.id, it->second.id);
        EXPECT_EQ(info.header.rcode(), s.rcode);
        if (s.answers >= 0) {
            EXPECT_EQ(info.header.ancount, s.answers);
        }
        if (!s.question.empty()) {
            EXPECT_EQ(wire::nameToString(info.question.name), s.question);
        }
    }
    void apply(const ExpectAsks& s) { EXPECT_EQ(exchange_.Asks(), s.addresses); }
    void apply(const ExpectVias& s) { EXPECT_EQ(vias_, s.vias); }
    void apply(const ExpectCounters& s) {
        MetricsSnapshot m = handler_.SnapshotMetrics();
        EXPECT_EQ(m.Allowed, s.allowed);
        EXPECT_EQ(m.Cached, s.cached);
        EXPECT_EQ(m.Coalesced, s.coalesced);
        EXPECT_EQ(m.ServFail, s.servFail);
        EXPECT_EQ(m.UpstreamForwarded, s.forwarded);
        EXPECT_EQ(m.UpstreamRejected, s.rejected);
        EXPECT_EQ(handler_.refreshesRunning(), s.refreshes);
    }
    void apply(const Do& s) { s.fn(handler_, parts_.cache); }

    struct Sent {
        std::shared_ptr<ReplyBox> box;
        std::uint16_t id = 0;
    };

    base::FakeClock clock_;
    FakeTimers timers_;
    FakeExchange exchange_;
    HandlerParts parts_;
    std::vector<std::string> vias_;  // OnRecord runs on this thread: the loop is ours
    Handler handler_;
    std::map<std::string, Sent> boxes_;
    asio::io_context io_;  // last: the coroutines it holds go before what they use
};

}  // namespace wardlet::dns::test
