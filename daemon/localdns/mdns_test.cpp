/*
 * Runs whole look-ups through Resolver against fake responders on loopback addresses. Targets
 * given by a test replace those derived from the interfaces, so queries go by unicast to a
 * responder, whose script decides the replies and which records what it was asked. The result, the
 * recorded questions and the time taken together show whether a look-up asked A first, went on to
 * AAAA only when needed, and ended on an answer rather than on its time-out. Normalising of names
 * and time-outs is tested alone.
 */
#include "localdns/mdns.hpp"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dns/wire_types.hpp"
#include "localdns/mdns_match.hpp"
#include "platform/testing/fake_interface_provider.hpp"
#include "testing/fake_mdns_responder.hpp"

namespace wardlet::localdns {
namespace {
namespace wire = dns::wire;
using namespace std::chrono_literals;
using testing::Ask;
using testing::FakeMdnsResponder;
using testing::MdnsRecord;
using testing::MdnsResponse;
using Steady = std::chrono::steady_clock;

constexpr std::uint16_t kA = wire::type::A, kAAAA = wire::type::AAAA;

platform::InterfaceAddress net(const char* ip, int prefix) { return {*base::parseIP(ip), prefix}; }

// A target that sends straight to a responder, as if it were the group on a link
// whose network is onLink.
Target unicastTarget(const FakeMdnsResponder& r, platform::InterfaceAddress onLink) {
    // Only onLink decides whether the reply counts, since the responder's loopback address is not
    // link-local; index 0 leaves the interface open.
    return {.ifIndex = 0, .dest = r.Endpoint(), .onLink = {onLink}};
}

std::vector<std::string> texts(const std::vector<base::IPAddr>& ips) {
    std::vector<std::string> out;
    for (const auto& ip : ips) out.push_back(base::formatIP(ip));
    return out;
}

// Bytes 2 and 3 of a DNS header hold the flags, high byte first; recursion desired alone would
// give 0x0100.
std::uint16_t flagsOf(const Ask& a) { return static_cast<std::uint16_t>(a.bytes[2] << 8 | a.bytes[3]); }

const platform::FakeInterfaceProvider kNoInterfaces{std::vector<platform::NetInterface>{}};

TEST(MdnsNames, NormNameTable) {
    // One trailing dot goes, not all of them: "nas.local.." keeps one. White space has to go
    // first, or the dot in " . " would not be last.
    const std::pair<const char*, const char*> rows[] = {
        {"Printer.Local.", "printer.local"}, {"  nas.local \t", "nas.local"}, {"nas.local..", "nas.local."},
        {"", ""},                            {" . ", ""},                     {"HOST", "host"},
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(normName(in), want) << '"' << in << '"';
}

TEST(MdnsNames, TimeoutOfZeroOrLessIsTwoSeconds) {
    EXPECT_EQ(lookupTimeout(0ms), 2s);
    EXPECT_EQ(lookupTimeout(-5ms), 2s);
    EXPECT_EQ(lookupTimeout(300ms), 300ms);
}

// One responder on 127.0.0.1 answering each record type as the row says; its
// link's network is 127.0.0.0/8. Rows whose time-out is long must end early.
TEST(MdnsLookup, ScenarioTable) {
    struct Row {
        const char* name;
        const char* asked;
        std::vector<MdnsResponse> onA, onAAAA;
        std::vector<std::string> want;
        std::vector<std::uint16_t> askedTypes;
        std::chrono::milliseconds timeout = 10s;
    };
    const MdnsRecord aRecord{"myhost.local", kA, "192.0.2.10"};
    const MdnsRecord decoy{"myhost.local", kA, "192.0.2.66"};
    const MdnsRecord deniesAAAA{.owner = "myhost.local", .type = kTypeNSEC, .nsecTypes = {kA}};
    const MdnsRecord deniesA{.owner = "myhost.local", .type = kTypeNSEC, .nsecTypes = {kAAAA}};
    const MdnsRecord v6Record{"myhost.local", kAAAA, "2001:db8::5"};
    // The delay puts this reply behind the useless one sent before it, so a row using it passes
    // only if the resolver keeps listening after ignoring the first.
    const MdnsResponse late{.answers = {aRecord}, .delay = 20ms};
    // A row that lists kA alone also forbids a needless AAAA query. In the rows with 300ms nothing
    // ends the A step, so they show that the AAAA step still gets time of its own after the first
    // has run out.
    const Row rows[] = {
        {"MixedCaseTrailingDotAskedInLowerCase", "MyHost.Local.",
         {{.answers = {{"MYHOST.local", kA, "192.0.2.10"}}}}, {}, {"192.0.2.10"}, {kA}},
        {"AddressesInRecordOrderAndNoAAAAQuery", "myhost.local",
         {{.answers = {aRecord, {"myhost.local", kA, "192.0.2.11"}}}}, {}, {"192.0.2.10", "192.0.2.11"}, {kA}},
        {"AdditionalOnlyAnswerIgnoredUntilTimeout", "myhost.local", {{.additional = {aRecord}}},
         {{.answers = {deniesAAAA}}}, {}, {kA, kAAAA}, 300ms},
        {"NsecDenialEndsAStepThenAAAA", "myhost.local", {{.answers = {deniesA}}}, {{.answers = {v6Record}}},
         {"2001:db8::5"}, {kA, kAAAA}},
        {"IPv6OnlyAfterAStepRunsOut", "myhost.local", {}, {{.answers = {v6Record}}}, {"2001:db8::5"}, {kA, kAAAA},
         300ms},
        {"OtherNameIgnoredReadingGoesOn", "myhost.local",
         {{.answers = {{"other.local", kA, "192.0.2.66"}}}, late}, {}, {"192.0.2.10"}, {kA}},
        {"QueryIgnoredReadingGoesOn", "myhost.local", {{.answers = {decoy}, .qr = false}, late}, {},
         {"192.0.2.10"}, {kA}},
        {"WrongIDIgnoredReadingGoesOn", "myhost.local", {{.answers = {decoy}, .idDelta = 1}, late}, {},
         {"192.0.2.10"}, {kA}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Declared before resolver, whose targets function refers to it, so that it is destroyed
        // later.
        FakeMdnsResponder responder;
        responder.SetScript([&](const Ask& a) { return a.qtype == kA ? r.onA : r.onAAAA; });
        Resolver resolver({.interfaces = kNoInterfaces,
                           .targets = [&] { return std::vector{unicastTarget(responder, net("127.0.0.0", 8))}; }});

        const auto start = Steady::now();
        auto got = resolver.LookupMDNS({}, r.asked, r.timeout);
        const auto took = Steady::now() - start;

        EXPECT_EQ(texts(got), r.want);
        // The short rows spend the whole 300ms on A, so less time means the look-up gave up early.
        // The others have 10s and must finish within 5s, which they can do only by ending on a
        // decisive reply.
        if (r.timeout < 1s) {
            EXPECT_GE(took, r.timeout);
        } else {
            EXPECT_LT(took, r.timeout / 2);
        }
        auto asks = responder.Asks();
        // A differing count must end the test here, because the loop indexes askedTypes by the
        // position of each question.
        ASSERT_EQ(asks.size(), r.askedTypes.size());
        for (std::size_t i = 0; i < asks.size(); ++i) {
            EXPECT_EQ(asks[i].qtype, r.askedTypes[i]);
            EXPECT_EQ(asks[i].qname, "myhost.local");
            EXPECT_EQ(asks[i].qclass, 1) << "class IN, unicast-response bit clear";
            EXPECT_EQ(flagsOf(asks[i]), 0) << "no header flag, recursion not desired";
            EXPECT_NE(asks[i].id, 0);
        }
    }
}

// The first responder answers at once but from 127.0.0.2, outside its link's
// 127.0.0.1/32; only the slower on-link answer counts.
TEST(MdnsLookup, OffLinkSenderIgnored) {
    FakeMdnsResponder offLink("127.0.0.2"), onLink("127.0.0.1");
    offLink.SetScript([](const Ask&) {
        return std::vector<MdnsResponse>{{.answers = {{"myhost.local", kA, "192.0.2.66"}}}};
    });
    onLink.SetScript([](const Ask&) {
        return std::vector<MdnsResponse>{{.answers = {{"myhost.local", kA, "192.0.2.10"}}, .delay = 50ms}};
    });
    Resolver resolver({.interfaces = kNoInterfaces, .targets = [&] {
                           return std::vector{unicastTarget(offLink, net("127.0.0.1", 32)),
                                              unicastTarget(onLink, net("127.0.0.1", 32))};
                       }});
    EXPECT_EQ(texts(resolver.LookupMDNS({}, "myhost.local", 10s)), std::vector<std::string>{"192.0.2.10"});
    // Without this check the test would also pass if the first target had never been queried.
    EXPECT_EQ(offLink.Asks().size(), 1u) << "the off-link responder was asked and answered";
}

TEST(MdnsLookup, EmptyAtOnceWithoutUsableTarget) {
    using platform::NetInterface;
    // Each entry misses one requirement: lo is a loopback, eth0 is down, eth1 cannot multicast and
    // eth2 has no IPv4 address.
    const std::vector<NetInterface> unsuitable = {
        {"lo", 1, true, true, true, {net("127.0.0.1", 8)}},
        {"eth0", 2, false, true, false, {net("192.168.1.2", 24)}},
        {"eth1", 3, true, false, false, {net("192.168.2.2", 24)}},
        {"eth2", 4, true, true, false, {net("2001:db8::2", 64)}},
    };
    FakeMdnsResponder responder;
    struct Row {
        const char* name;
        Result<std::vector<NetInterface>> interfaces;
        std::function<std::vector<Target>()> targets;  // empty: the default over the interfaces
    };
    const Row rows[] = {
        {"NoSuitableInterface", unsuitable, {}},
        {"ListingFails", fail("getifaddrs: out of memory"), {}},
        {"UnknownInterface",
         {},
         [&] { return std::vector{Target{.ifIndex = 999999, .dest = responder.Endpoint(), .onLink = {}}}; }},
        {"IPv6Destination",
         {},
         [&] {
             return std::vector{Target{.dest = {boost::asio::ip::make_address("::1"), responder.Endpoint().port()}}};
         }},
    };
    for (const auto& r : rows) {
        platform::FakeInterfaceProvider provider(r.interfaces);
        Resolver resolver({.interfaces = provider, .targets = r.targets});
        const auto start = Steady::now();
        EXPECT_TRUE(resolver.LookupMDNS({}, "myhost.local", 10s).empty()) << r.name;
        // The limit of 1s against a time-out of 10s shows that the look-up returned for want of a
        // target and did not wait for replies.
        EXPECT_LT(Steady::now() - start, 1s) << r.name;
    }
    EXPECT_TRUE(responder.Asks().empty());
}

TEST(MdnsLookup, StopEndsTheLookup) {
    std::stop_source stop;
    FakeMdnsResponder responder;
    // Stopping from inside the script makes the request arrive while the look-up is waiting for
    // the A reply, with no sleep to tune. The empty reply list leaves the stop as the only way to
    // end before 10s.
    responder.SetScript([&](const Ask&) {
        stop.request_stop();
        return std::vector<MdnsResponse>{};
    });
    Resolver resolver({.interfaces = kNoInterfaces,
                       .targets = [&] { return std::vector{unicastTarget(responder, net("127.0.0.0", 8))}; }});
    const auto start = Steady::now();
    EXPECT_TRUE(resolver.LookupMDNS(stop.get_token(), "myhost.local", 10s).empty());
    EXPECT_LT(Steady::now() - start, 2s);
    ASSERT_EQ(responder.Asks().size(), 1u) << "no AAAA query once stopped";

    // Already stopped: nothing is sent.
    EXPECT_TRUE(resolver.LookupMDNS(stop.get_token(), "myhost.local", 10s).empty());
    EXPECT_EQ(responder.Asks().size(), 1u);
}

// Lookups on several threads at once through one resolver each get the answer to
// their own name: replies find their own socket and ID.
TEST(MdnsLookup, ConcurrentLookupsGetTheirOwnAnswers) {
    FakeMdnsResponder responder;
    // For "h3.local" the dot is at position 2, so one character is taken from position 1, giving
    // "3" and the address 192.0.2.3.
    responder.SetScript([](const Ask& a) {
        // "h<n>.local" has the address 192.0.2.<n>.
        std::string n = a.qname.substr(1, a.qname.find('.') - 1);
        return std::vector<MdnsResponse>{{.answers = {{a.qname, kA, "192.0.2." + n}}}};
    });
    Resolver resolver({.interfaces = kNoInterfaces,
                       .targets = [&] { return std::vector{unicastTarget(responder, net("127.0.0.0", 8))}; }});
    constexpr int kThreads = 8;
    // Sized before the threads start: each writes its own element, so no lock is needed as long as
    // the vector does not grow meanwhile.
    std::vector<std::vector<std::string>> got(kThreads);
    {
        // Leaving this scope joins the threads, so the results are complete before got is read
        // below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // i is captured by value because the loop goes on changing it while the threads run.
            threads.emplace_back([&, i] { got[i] = texts(resolver.LookupMDNS({}, fmt::format("h{}.local", i), 10s)); });
        }
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(got[i], std::vector<std::string>{fmt::format("192.0.2.{}", i)}) << i;
    }
}

}  // namespace
}  // namespace wardlet::localdns
