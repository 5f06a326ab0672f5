// The relay's activation (pf probe, switching methods, the 30 s pf re-check,
// the poll ticks) and its forwarder (server, fallbacks, SERVFAIL) on virtual
// time: the clock, the exchange's waits and the forwarder's coroutines all run
// on the test's thread, so every time-out is exact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/json.hpp"
#include "dns/testing/fake_exchange.hpp"
#include "dns/testing/fake_timers.hpp"
#include "dns/testing/fake_writer.hpp"
#include "dns/wire_message.hpp"
#include "platform/testing/fake_interface_provider.hpp"
#include "platform/testing/fake_mac_tools.hpp"
#include "relay/relay.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::relay {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
namespace fake = platform::fake;
namespace wire = dns::wire;
using dns::test::Behaviour;

constexpr const char* kAPI = "http://192.0.2.7:8553";
constexpr const char* kServer = "192.0.2.7:53";
constexpr const char* kFallback1 = "10.0.0.8:53";
constexpr const char* kFallback2 = "10.0.0.9:53";
constexpr const char* kProbe = "127.0.0.1:53";
// Goes to pf_ and is also the key ownRules reads, so both must use this one string, or the checks
// would look at the wrong anchor.
constexpr const char* kOwnAnchor = "com.apple/com.local.dunmarrow";

// Each member is built from the ones above it and relay_ comes last, so it is also destroyed
// first, while the tools, exchange and clock it was given still exist. A test sets the fakes,
// calls the relay and then reads the outcome back from the fakes' state.
class RelayActivation : public ::testing::Test {
  protected:
    // Every test starts with a server and a pf probe that both answer and with a known target.
    // This discovery is counted, so discoveries_ is already 1 when a test begins.
    RelayActivation() {
        exchange_.Set(kServer, {});
        exchange_.Set(kProbe, {});
        EXPECT_TRUE(relay_.discoverTarget(kAPI));
    }

    base::Json status() const { return *base::parseJson(relay_.StatusJSON()); }
    std::vector<std::string> ownRules() { return tools_.Snapshot().anchors[kOwnAnchor].nat; }
    std::vector<std::string> primaryDNS() { return tools_.Snapshot().services[0].dns; }
    // Empty on success, otherwise the error's message. The false means that another program's pf
    // rule is reported as a conflict and not taken over.
    std::string activate(const std::string& mode) {
        relay_.setMode(mode);
        auto r = relay_.activateWith(false);
        return r ? "" : r.error().error.message();
    }

    // One UDP query from a client to the forwarder; its reply lands in the box.
    std::shared_ptr<dns::test::ReplyBox> ask(std::uint16_t id) {
        // The box is shared because a reply may come long after ask has returned, once the test
        // moves virtual time on. Queries go straight to ServeDNS without a socket, so the tests
        // that call ask never activate the relay.
        auto box = std::make_shared<dns::test::ReplyBox>();
        dns::test::FakeWriter w(io_.get_executor(), box, true, "127.0.0.1");
        const auto q = testing::makeQuery("www.example.org", wire::type::A, id);
        wire::Info info;
        EXPECT_EQ(wire::parse(q, info), wire::WireError::kOk);
        relay_.ServeDNS(w, q, info);
        // Runs only what is ready now. The box already holds a reply if no wait was needed; with a
        // silent server it stays empty until advance reaches the time-out.
        io_.poll();
        return box;
    }
    // Moves virtual time on, each due alarm set off in turn, the loop run after each.
    void advance(std::chrono::milliseconds by) {
        const auto end = timers_.Now() + by;
        for (;;) {
            // Polled before the next deadline is read, so that coroutines which are ready to run
            // have set their timers by then.
            io_.poll();
            auto next = timers_.NextDeadline();
            // A deadline that falls exactly on end still goes off: with a 1500 ms wait,
            // advance(1499ms) leaves it pending and advance(1ms) after that fires it.
            if (!next || *next > end) break;
            // Goes from deadline to deadline and not straight to end, since a coroutine woken here
            // may start a new wait that counts from this moment. With three silent addresses, 5500
            // ms passes as 1500, 3500 and 5500.
            timers_.AdvanceTo(*next);
        }
        timers_.AdvanceTo(end);
        io_.poll();
    }
    std::vector<std::string> asksSince(std::size_t from) {
        auto all = exchange_.Asks();
        // Clamped to the list's size, so a mark beyond the end gives an empty list and not an
        // iterator out of range.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    testing::TempDir root_, data_;
    fake::FakeMacTools tools_{root_.path(), fake::TypicalMac()};
    sysdns::Tools sysTools_{tools_, root_.path()};
    sysdns::NetworkServices services_{sysTools_};
    sysdns::PFManager pf_{sysTools_, data_.path(), kOwnAnchor};
    platform::FakeInterfaceProvider ifs_{std::vector<platform::NetInterface>{}};
    // The one clock behind both timers_ and the relay. Tests that have no query waiting advance it
    // directly; tests with a query in flight use advance, which also runs the event loop.
    base::FakeClock clock_;
    dns::test::FakeTimers timers_{clock_};
    dns::test::FakeExchange exchange_{timers_};
    boost::asio::io_context io_;
    // Polled between steps: it must not stop when it runs out of handlers.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> busy_{
        io_.get_executor()};
    // Counts every call of the getter, whatever the URL, which is how the poll test sees on which
    // ticks the relay refreshes.
    int discoveries_ = 0;
    std::string discovery_ = R"({"name":"office","dns_port":53})";
    // Port 0 lets the system choose a free port. ForwarderPort then gives the real one, and 0
    // while no forwarder runs, which the tests use as the sign that it has stopped.
    Relay relay_{
        Config{.Data = data_.path().string(),
               .DNS = "127.0.0.1:0",
               .Control = "127.0.0.1:0",
               .Fallback = {kFallback1, kFallback2},
               .Probe = kProbe},
        Deps{.services = services_,
             .pf = pf_,
             .interfaces = ifs_,
             .exchange = exchange_,
             .get = [this](const std::string&, std::chrono::milliseconds) -> Result<HttpAnswer> {
                 ++discoveries_;
                 return HttpAnswer{200, discovery_};
             },
             .resolve = [](const std::string&) -> Result<std::vector<std::string>> {
                 return fail("no names here");
             },
             .clock = clock_},
        Saved{}};
};

// The server is asked directly first and then through the redirect at kProbe, so the error can
// tell a dead server from a rule that carries nothing. In the third row the probe would answer,
// yet the server gets the blame.
TEST_F(RelayActivation, APfRedirectStaysOnlyWhenQueriesReachTheServerThroughIt) {
    struct Row {
        const char* name;
        bool serverAnswers, probeAnswers;
        std::string error;  // empty: pf is in force
    };
    const Row rows[] = {
        {"both answer", true, true, ""},
        {"the redirect carries nothing", true, false,
         "pf rule loaded, but queries to 127.0.0.1:53 do not reach the server (pf may be disabled, "
         "or its main "
         "ruleset may not evaluate the com.apple anchors)"},
        {"the server itself is silent", false, true,
         "the server at 192.0.2.7:53 is not answering DNS queries"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        exchange_.Set(kServer, {.fail = !r.serverAnswers});
        exchange_.Set(kProbe, {.fail = !r.probeAnswers});
        EXPECT_EQ(activate("pf"), r.error);
        auto s = status();
        EXPECT_EQ(s["error"], r.error);
        EXPECT_EQ(s["mode"], r.error.empty() ? "pf" : "");
        // With pf the kernel redirects the queries, so the forwarder does not listen even when
        // activation succeeds.
        EXPECT_EQ(s["listening"], false);
        if (r.error.empty()) {
            EXPECT_EQ(ownRules().size(), 1u);
            EXPECT_THAT(primaryDNS(), ElementsAre("127.0.0.1"));
        } else {
            EXPECT_THAT(ownRules(), IsEmpty()) << "a rule that carries nothing is removed";
            // On macOS each pfctl -E hands out a token, and pf stays enabled until the last one is
            // released. A token left behind would keep pf on after the failed attempt.
            EXPECT_THAT(tools_.Snapshot().tokens, IsEmpty());
            EXPECT_THAT(primaryDNS(), ElementsAre("192.168.1.1"))
                << "no method in force, the service untouched";
        }
        // Needed between rows because the clock stands still here: a rule still in force from the
        // first row would be kept without a probe for 30 s, and the second row would wrongly
        // succeed.
        relay_.deactivate();
    }
}

// The methods are switched directly, with no deactivate in between, so each activation has to take
// down the other method itself. Otherwise a pf rule and a forwarder would both be in force.
TEST_F(RelayActivation, SwitchingMethodsStopsTheForwarderOrRemovesTheRule) {
    ASSERT_EQ(activate("relay"), "");
    EXPECT_EQ(status()["mode"], "relay");
    EXPECT_NE(relay_.ForwarderPort(), 0);

    ASSERT_EQ(activate("pf"), "");
    auto s = status();
    EXPECT_EQ(s["mode"], "pf");
    EXPECT_EQ(s["listening"], false);
    EXPECT_EQ(relay_.ForwarderPort(), 0);
    EXPECT_EQ(ownRules().size(), 1u);

    ASSERT_EQ(activate("relay"), "");
    s = status();
    EXPECT_EQ(s["mode"], "relay");
    EXPECT_EQ(s["listening"], true);
    EXPECT_THAT(ownRules(), IsEmpty());
    EXPECT_THAT(tools_.Snapshot().tokens, IsEmpty());

    relay_.deactivate();
    EXPECT_EQ(status()["listening"], false);
    EXPECT_THAT(primaryDNS(), ElementsAre("192.168.1.1"));
}

// The activation at 0 s starts the interval. At 29 s the flushed rule goes unnoticed, at exactly
// 30 s it is found missing and loaded again, and at 60 s the rule is there and stays.
TEST_F(RelayActivation, PfInForceIsExaminedAgainAtMostEvery30Seconds) {
    ASSERT_EQ(activate("pf"), "");
    tools_.Change([](fake::State& s) { s.anchors[kOwnAnchor].nat.clear(); });  // someone flushed it
    const int pfctl = tools_.Calls("pfctl");
    // Marked before the 29 s step, so the list compared at 30 s also shows that nothing was asked
    // in between.
    const std::size_t asks = exchange_.AskCount();

    clock_.Advance(29s);
    ASSERT_EQ(activate("pf"), "");
    EXPECT_EQ(tools_.Calls("pfctl"), pfctl) << "nothing tested within 30 s";
    EXPECT_THAT(ownRules(), IsEmpty());

    clock_.Advance(1s);
    ASSERT_EQ(activate("pf"), "");
    EXPECT_EQ(ownRules().size(), 1u) << "out of sync at the re-check: applied again";
    EXPECT_THAT(asksSince(asks), ElementsAre(kServer, kProbe)) << "and probed again";

    const std::size_t after = exchange_.AskCount();
    clock_.Advance(30s);
    ASSERT_EQ(activate("pf"), "");
    EXPECT_EQ(ownRules().size(), 1u);
    EXPECT_EQ(exchange_.AskCount(), after) << "in sync: the loaded rule is kept, nothing probed";
    EXPECT_EQ(status()["mode"], "pf");
}

// Only 5 s pass, far less than the 30 s between re-checks, so a changed target has to get past
// that limit. The port stays 53, so the address alone must count as a change.
TEST_F(RelayActivation, ANewServerAtTheSamePortMovesTheRuleAtTheNextTick) {
    ASSERT_EQ(activate("pf"), "");
    EXPECT_THAT(ownRules(), ElementsAre(EndsWith("-> 192.0.2.7 port 53")));
    exchange_.Set("192.0.2.8:53", {});
    ASSERT_TRUE(relay_.discoverTarget("http://192.0.2.8:8553"));
    clock_.Advance(5s);
    ASSERT_EQ(activate("pf"), "");
    // ElementsAre wants exactly one rule: the new one replaces the old one and is not added beside
    // it.
    EXPECT_THAT(ownRules(), ElementsAre(EndsWith("-> 192.0.2.8 port 53")));
    EXPECT_EQ(status()["remote"], "192.0.2.8:53");
}

// Without consent the foreign rule is only reported and no method comes into force. With consent
// it is edited where it stands: the part that matches port 53 stays, the target after the arrow
// changes, and the relay's own anchor remains empty.
TEST_F(RelayActivation, ATakenOverRulePointsAtTheServerAndFollowsIt) {
    constexpr const char* kOtherAnchor = "com.local.dunmarrow";
    const std::string other = "rdr pass on lo0 inet proto udp from any to 127.0.0.1 port = 53 -> 127.0.0.1 port 5300";
    tools_.Change([&](fake::State& s) { s.anchors[kOtherAnchor].nat = {other}; });
    relay_.setMode("pf");
    auto conflict = relay_.activateWith(false);
    ASSERT_FALSE(conflict);
    ASSERT_TRUE(conflict.error().conflict);
    EXPECT_EQ(status()["mode"], "");

    ASSERT_TRUE(relay_.activateWith(true));
    auto nat = [&] { return tools_.Snapshot().anchors[kOtherAnchor].nat; };
    EXPECT_THAT(nat(), ElementsAre(EndsWith("port = 53 -> 192.0.2.7 port 53")));
    EXPECT_THAT(ownRules(), IsEmpty());
    exchange_.Set("192.0.2.8:53", {});
    ASSERT_TRUE(relay_.discoverTarget("http://192.0.2.8:8553"));
    clock_.Advance(5s);
    ASSERT_TRUE(relay_.activateWith(true));
    EXPECT_THAT(nat(), ElementsAre(EndsWith("port = 53 -> 192.0.2.8 port 53")));
    // The rule has been rewritten twice by now, for .7 and then for .8. What comes back is the
    // text from before the first rewrite, so the second one must not replace the kept original.
    relay_.deactivate();
    EXPECT_THAT(nat(), ElementsAre(other)) << "the other program's rule back as it was";
}

// The first two rows fail at the last step, when the forwarder or the pf rule is already up and
// has to be taken down again. The other two fail inside the pf step, before the service's DNS is
// touched.
TEST_F(RelayActivation, AFailedStepLeavesNothingRunningAndSaysSo) {
    struct Row {
        const char* name;
        const char* mode;
        const char* failing;  // a tool call that fails
        const char* error;    // how the status's error begins
    };
    const Row rows[] = {
        {"forwarder, then the service's DNS", "relay", "networksetup -setdnsservers Wi-Fi",
         "setting system DNS: networksetup Wi-Fi: "},
        {"pf, then the service's DNS", "pf", "networksetup -setdnsservers Wi-Fi", "setting system DNS: "},
        {"pf enable", "pf", "pfctl -E", "pfctl -E: exit status 1: "},
        {"pf load", "pf", "pfctl -a com.apple/com.local.dunmarrow -f", "pfctl com.apple/com.local.dunmarrow: "},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        tools_.Change([&](fake::State& s) {
            s.failures[r.failing] = {.exit = 1, .out = "", .err = "denied\n", .hang = false};
        });
        const std::string error = activate(r.mode);
        auto s = status();
        const std::string shown = s["error"];
        EXPECT_TRUE(shown.starts_with(r.error)) << shown;
        // The status may put the failed step in front of the message that the caller gets, so only
        // the end is compared. Every string ends with an empty one, hence the check that error is
        // not empty.
        EXPECT_TRUE(!error.empty() && shown.ends_with(error)) << error;
        EXPECT_EQ(s["mode"], "");
        EXPECT_EQ(s["listening"], false);
        EXPECT_EQ(relay_.ForwarderPort(), 0) << "no query is forwarded";
        EXPECT_THAT(ownRules(), IsEmpty());
        EXPECT_THAT(tools_.Snapshot().tokens, IsEmpty());
        EXPECT_FALSE(tools_.Snapshot().pfEnabled);
        EXPECT_THAT(primaryDNS(), ElementsAre("192.168.1.1"));
        // Cleared before deactivate, so that its own tool calls work and the next row starts from
        // a clean machine.
        tools_.Change([](fake::State& s) { s.failures.clear(); });
        relay_.deactivate();
    }
}

// Ticks 6 and 12 read the discovery record again, and the others do not. Activation is a separate
// matter: it happens on each tick, but only while DNS is switched on.
TEST_F(RelayActivation, PollTicksRefreshEverySixthAndReassertWhileOn) {
    ASSERT_EQ(discoveries_, 1);
    for (int tick = 1; tick <= 5; ++tick) relay_.pollTick(tick);
    EXPECT_EQ(discoveries_, 1);
    discovery_ = R"({"name":"office","dns_port":5353})";
    relay_.pollTick(6);
    EXPECT_EQ(discoveries_, 2);
    EXPECT_EQ(relay_.remote(), "192.0.2.7:5353") << "the record's new port followed";
    for (int tick = 7; tick <= 11; ++tick) relay_.pollTick(tick);
    EXPECT_EQ(discoveries_, 2);
    EXPECT_EQ(relay_.ForwarderPort(), 0) << "DNS off: nothing activated";
    EXPECT_THAT(primaryDNS(), ElementsAre("192.168.1.1"));
    relay_.pollTick(12);
    EXPECT_EQ(discoveries_, 3);

    relay_.setMode("relay");
    relay_.setEnabled(true, false);
    // Neither 13 nor 14 is a multiple of six, so what these ticks change comes from the activation
    // and not from a refresh.
    relay_.pollTick(13);
    EXPECT_NE(relay_.ForwarderPort(), 0);
    EXPECT_THAT(primaryDNS(), ElementsAre("127.0.0.1"));
    tools_.Change(
        [](fake::State& s) { s.services[0].dns = {"192.168.1.1"}; });  // another program changed it
    relay_.pollTick(14);
    EXPECT_THAT(primaryDNS(), ElementsAre("127.0.0.1")) << "the next tick points it here again";
    relay_.deactivate();
}

TEST_F(RelayActivation, ADownServerCostsOneWaitThenTenSecondsOfFallbacks) {
    exchange_.Set(kServer, {.silent = true});
    // A failing address returns at once while a silent one uses up its whole wait, so both
    // fallbacks are done in the same instant in which the server's 1.5 s end.
    exchange_.Set(kFallback1, {.fail = true});
    exchange_.Set(kFallback2, {});

    auto first = ask(0x0101);
    advance(1499ms);
    EXPECT_FALSE(first->reply) << "the server has 1.5 s";
    advance(1ms);
    ASSERT_TRUE(first->reply);
    EXPECT_EQ((*first->reply)[0], 0x01);
    EXPECT_EQ((*first->reply)[1], 0x01);
    EXPECT_THAT(exchange_.Asks(), ElementsAre(kServer, kFallback1, kFallback2))
        << "the fallbacks in order";
    auto s = status();
    EXPECT_EQ(s["up"], false);
    EXPECT_EQ(s["using_fallback"], true);

    // Down for 10 s from that failure: straight to the fallbacks.
    exchange_.Set(kServer, {});
    // The server failed at 1500 ms, so it is left alone until 11500 ms. This step ends at 11499
    // ms, where it is still skipped although it would answer by now; the 2 ms step below ends at
    // 11501 ms.
    advance(9999ms);
    std::size_t asks = exchange_.AskCount();
    auto meanwhile = ask(0x0202);
    EXPECT_TRUE(meanwhile->reply) << "answered without waiting";
    EXPECT_THAT(asksSince(asks), ElementsAre(kFallback1, kFallback2));

    advance(2ms);
    asks = exchange_.AskCount();
    auto again = ask(0x0303);
    ASSERT_TRUE(again->reply);
    EXPECT_THAT(asksSince(asks), ElementsAre(kServer)) << "tried again after 10 s";
    s = status();
    EXPECT_EQ(s["up"], true);
    EXPECT_EQ(s["using_fallback"], false);
}

TEST_F(RelayActivation, NothingAnsweringGivesServFailWithTheIdAndQuestion) {
    // Silent and not failing, so that each address costs its full wait before the next one is
    // asked.
    for (const char* a : {kServer, kFallback1, kFallback2}) exchange_.Set(a, {.silent = true});
    auto box = ask(0xBEEF);
    advance(5499ms);  // 1.5 s for the server, 2 s for each fallback
    EXPECT_FALSE(box->reply);
    advance(1ms);
    ASSERT_TRUE(box->reply);
    testing::Ask reply;
    // A DNS reply has the same header and question layout as a query, so the parser for questions
    // can read it too.
    ASSERT_TRUE(testing::parseAsk(*box->reply, reply));
    EXPECT_EQ(reply.id, 0xBEEF);
    EXPECT_EQ(reply.qname, "www.example.org");
    EXPECT_EQ(reply.qtype, wire::type::A);
    const auto& b = *box->reply;
    EXPECT_TRUE(b[2] & 0x80) << "QR";
    EXPECT_TRUE(b[2] & 0x01) << "RD copied";
    EXPECT_EQ(b[3] & 0x0F, 2) << "SERVFAIL";
}

}  // namespace
}  // namespace wardlet::relay
