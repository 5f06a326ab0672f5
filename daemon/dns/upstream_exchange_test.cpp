#include "dns/upstream_exchange.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "testing/fake_http.hpp"
#include "testing/fake_upstream.hpp"

namespace wardlet::dns {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::Ask;
using testing::FakeUpstream;
using testing::makeQuery;
using testing::makeReply;
using testing::ReplySpec;
using testing::Send;

template <class T>
T runCo(asio::awaitable<T> aw) {
    asio::io_context io;
    auto fut = asio::co_spawn(io, std::move(aw), asio::use_future);
    io.run();
    return fut.get();
}

// One event loop for several exchanges, as a listener's: pooled sockets stay
// with the loop they were opened on.
class Loop {
public:
    template <class T>
    T run(asio::awaitable<T> aw) {
        auto fut = asio::co_spawn(io_, std::move(aw), asio::use_future);
        io_.restart();
        io_.run();
        return fut.get();
    }
    asio::io_context& io() { return io_; }

private:
    asio::io_context io_;
};

Upstream plain(const std::string& address) {
    auto up = Upstream::Parse(address);
    EXPECT_TRUE(up) << address;
    return up ? *up : Upstream{};
}

Ask parsed(const wire::Bytes& b) {
    Ask a;
    EXPECT_TRUE(testing::parseAsk(b, a));
    return a;
}

TEST(UpstreamExchange, FreshRandomIDOutAndClientIDBack) {
    FakeUpstream up;
    UpstreamExchange ex;
    std::set<std::uint16_t> seen;
    for (int i = 0; i < 8; ++i) {
        auto r = runCo(ex.Exchange(makeQuery("Example.COM", 1, 0x4242), up.Address(), 1s));
        ASSERT_TRUE(r) << r.error().message();
        Ask reply = parsed(*r);
        EXPECT_EQ(reply.id, 0x4242);
        EXPECT_EQ(reply.qname, "Example.COM");
    }
    for (const auto& a : up.Asks()) seen.insert(a.id);
    EXPECT_GE(seen.size(), 7u);  // 8 random 16-bit IDs, a repeat is possible but rare
    EXPECT_EQ(seen.count(0x4242), 0u);
}

// Each row sends one or more bad replies at once and the genuine reply 150 ms
// later; the exchange must skip the bad ones and take the genuine one. Without
// the genuine reply it must time out.
TEST(UpstreamExchange, SpoofedAndMismatchedRepliesAreDiscarded) {
    struct Row {
        const char* name;
        std::function<std::vector<Send>(const Ask&)> bad;
    };
    auto with = [](auto edit) {
        return [edit](const Ask& a) {
            ReplySpec s;
            s.a = {"203.0.113.66"};
            edit(s);
            return std::vector<Send>{{makeReply(a, s)}};
        };
    };
    const Row rows[] = {
        {"wrong id", with([](ReplySpec& s) { s.idDelta = 1; })},
        {"wrong name", with([](ReplySpec& s) { s.wrongQuestion = true; })},
        {"from another port",
         [](const Ask& a) {
             ReplySpec s;
             s.a = {"203.0.113.66"};
             return std::vector<Send>{{makeReply(a, s), 0ms, true}};
         }},
        {"from another address",
         [](const Ask& a) {
             ReplySpec s;
             s.a = {"203.0.113.66"};
             return std::vector<Send>{{makeReply(a, s), 0ms, false, true}};
         }},
        {"after the deadline", [](const Ask& a) { return std::vector<Send>{{makeReply(a, {}), 450ms}}; }},
        {"wrong type",
         [](const Ask& a) {
             Ask other = a;
             other.qtype = 28;
             return std::vector<Send>{{makeReply(other, {})}};
         }},
        {"not a response",
         [](const Ask& a) {
             auto b = makeReply(a, {});
             b[2] &= 0x7f;
             return std::vector<Send>{{b}};
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (bool genuine : {true, false}) {
            FakeUpstream up;
            up.SetScript([&](const Ask& a) {
                auto sends = r.bad(a);
                if (genuine) sends.push_back({makeReply(a, {}), 100ms});
                return sends;
            });
            UpstreamExchange ex;
            auto start = std::chrono::steady_clock::now();
            auto got = runCo(ex.ExchangeUDP(makeQuery("example.com", 1, 7), plain(up.Address()), 400ms));
            auto took = std::chrono::steady_clock::now() - start;
            if (genuine) {
                ASSERT_TRUE(got) << got.error().message();
                EXPECT_EQ((*got)[got->size() - 1], 1);  // 192.0.2.1, not 203.0.113.66
                EXPECT_GE(took, 90ms);
            } else {
                ASSERT_FALSE(got);
                EXPECT_NE(got.error().message().find("i/o timeout"), std::string::npos) << got.error().message();
                EXPECT_GE(took, 390ms);
            }
        }
    }
}

TEST(UpstreamExchange, QuestionNameComparedIgnoringCase) {
    FakeUpstream up;
    up.SetScript([](const Ask& a) {
        Ask upper = a;
        upper.qname = "EXAMPLE.com";
        return std::vector<Send>{{makeReply(upper, {})}};
    });
    UpstreamExchange ex;
    auto got = runCo(ex.ExchangeUDP(makeQuery("example.COM", 1, 7), plain(up.Address()), 500ms));
    ASSERT_TRUE(got) << got.error().message();
}

TEST(UpstreamExchange, TruncatedUdpIsAskedOnceOverTcp) {
    FakeUpstream up;
    up.SetScript([](const Ask& a) {
        ReplySpec s;
        s.truncated = true;  // even over TCP: that reply still stands
        return std::vector<Send>{{makeReply(a, s)}};
    });
    UpstreamExchange ex;
    auto got = runCo(ex.Exchange(makeQuery("example.com", 1, 9), up.Address(), 500ms));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(parsed(*got).id, 9);
    auto asks = up.Asks();
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_FALSE(asks[0].tcp);
    EXPECT_TRUE(asks[1].tcp);
    EXPECT_NE(asks[0].id, asks[1].id);  // each ask has its own ID
}

TEST(UpstreamExchange, LargeTcpReplyAfterTruncation) {
    FakeUpstream up;
    up.SetScript([](const Ask& a) {
        ReplySpec s;
        s.truncated = !a.tcp;
        s.txtBytes = a.tcp ? 3000 : 0;
        return std::vector<Send>{{makeReply(a, s)}};
    });
    UpstreamExchange ex;
    auto got = runCo(ex.Exchange(makeQuery("example.com", 16, 9), up.Address(), 500ms));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_GT(got->size(), 3000u);
    EXPECT_FALSE((*got)[2] & 0x02);
}

// The source port of an ask is one of the loop's 64 sockets for the address,
// drawn at random, and its ID is drawn apart from the port: a forger who saw
// earlier asks still has to cover many (port, ID) pairs.
TEST(UpstreamExchange, PortsAndIDsAreDrawnApart) {
    constexpr int kAsks = 1600;
    FakeUpstream up;
    UpstreamExchange ex;
    Loop loop;
    for (int i = 0; i < kAsks; ++i)
        ASSERT_TRUE(loop.run(ex.ExchangeUDP(makeQuery("a.example", 1, 1), plain(up.Address()), 500ms)));
    auto asks = up.Asks();
    ASSERT_EQ(asks.size(), static_cast<std::size_t>(kAsks));
    std::map<std::uint16_t, int> perPort;
    std::set<std::uint16_t> ids;
    std::set<std::pair<std::uint16_t, std::uint16_t>> pairs;
    int samePortAgain = 0;
    for (std::size_t i = 0; i < asks.size(); ++i) {
        ++perPort[asks[i].from.port()];
        ids.insert(asks[i].id);
        pairs.insert({asks[i].from.port(), asks[i].id});
        if (i > 0 && asks[i].from.port() == asks[i - 1].from.port()) ++samePortAgain;
    }
    // 1600 draws over 64 sockets: each is used about 25 times, every one at least
    // once but for a chance of about 1e-9, none 60 times or more (about 1e-10).
    EXPECT_EQ(perPort.size(), UdpPool::kPerAddress);
    for (const auto& [port, n] : perPort) {
        EXPECT_LT(n, 60) << port;
        EXPECT_GE(port, 1024);
    }
    EXPECT_EQ(ex.pool().open(loop.io().get_executor(), up.Address()), UdpPool::kPerAddress);
    EXPECT_LT(samePortAgain, 60);   // about 25 expected
    EXPECT_GE(ids.size(), 1550u);   // about 20 repeats among 1600 random IDs
    EXPECT_GE(pairs.size(), 1595u);  // about 0.3
}

// Many asks wait at once on the shared sockets, their replies come back out of
// order, each twice, with a forged twin (another name under the same ID) first:
// every ask gets its own reply, and the late copies are dropped.
TEST(UpstreamExchange, ConcurrentAsksShareSocketsAndGetTheirOwnReplies) {
    // 200 at once: a burst much larger overflows the fake's receive buffer when
    // its thread is slow to run.
    constexpr int kAsks = 200;
    FakeUpstream up;
    up.SetScript([](const Ask& a) {
        const int i = std::stoi(a.qname.substr(1, a.qname.find('.') - 1));
        ReplySpec own;
        own.a = {fmt::format("198.51.{}.{}", i / 250, i % 250)};
        ReplySpec forged = own;
        forged.wrongQuestion = true;
        forged.a = {"203.0.113.66"};
        const auto delay = std::chrono::milliseconds(i * 7 % 40);
        auto reply = makeReply(a, own);
        return std::vector<Send>{{makeReply(a, forged), delay}, {reply, delay + 1ms}, {reply, delay + 30ms}};
    });
    UpstreamExchange ex;
    Loop loop;
    std::vector<std::optional<Result<wire::Bytes>>> got(kAsks);
    auto all = [&]() -> asio::awaitable<void> {
        auto exec = co_await asio::this_coro::executor;
        for (int i = 0; i < kAsks; ++i)
            asio::co_spawn(
                exec,
                [&, i]() -> asio::awaitable<void> {
                    got[i] = co_await ex.ExchangeUDP(makeQuery(fmt::format("n{}.example", i), 1, 100),
                                                     plain(up.Address()), 2s);
                },
                asio::detached);
        co_return;
    };
    loop.run(all());
    for (int i = 0; i < kAsks; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(got[i] && *got[i]) << (got[i] ? got[i]->error().message() : "not run");
        const wire::Bytes& r = **got[i];
        EXPECT_EQ(parsed(r).qname, fmt::format("n{}.example", i));
        EXPECT_EQ(parsed(r).id, 100);
        EXPECT_EQ(r[r.size() - 2], i / 250);
        EXPECT_EQ(r[r.size() - 1], i % 250);
    }
    // Every ask went out on one of the loop's 64 sockets, most of which carried
    // several (about 52 of them).
    std::map<std::uint16_t, int> perPort;
    for (const auto& a : up.Asks()) ++perPort[a.from.port()];
    EXPECT_LE(perPort.size(), UdpPool::kPerAddress);
    const auto shared = std::count_if(perPort.begin(), perPort.end(), [](const auto& p) { return p.second > 1; });
    EXPECT_GE(shared, 40);
}

TEST(UpstreamExchange, PooledSocketsStayWithTheirLoop) {
    FakeUpstream up;
    UpstreamExchange ex;
    Loop first;
    ASSERT_TRUE(first.run(ex.ExchangeUDP(makeQuery("a.example", 1, 1), plain(up.Address()), 500ms)));
    Loop second;
    ASSERT_TRUE(second.run(ex.ExchangeUDP(makeQuery("b.example", 1, 2), plain(up.Address()), 500ms)));
    EXPECT_EQ(ex.pool().open(first.io().get_executor(), up.Address()), 1u);  // each loop keeps its own
    EXPECT_EQ(ex.pool().open(second.io().get_executor(), up.Address()), 1u);
    auto asks = up.Asks();
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_NE(asks[0].from, asks[1].from);
}

TEST(UpstreamExchange, StaleDuplicateOnReusedSocketIsSkipped) {
    FakeUpstream up;
    up.SetScript([](const Ask& a) {
        ReplySpec s;
        s.a = {a.qname == "first.example" ? "198.51.100.1" : "198.51.100.2"};
        auto r = makeReply(a, s);
        return std::vector<Send>{{r}, {r, 20ms}};  // a duplicate arrives late
    });
    UpstreamExchange ex;
    Loop loop;
    ASSERT_TRUE(loop.run(ex.ExchangeUDP(makeQuery("first.example", 1, 5), plain(up.Address()), 500ms)));
    std::this_thread::sleep_for(60ms);  // the duplicate now waits in the pooled socket
    auto got = loop.run(ex.ExchangeUDP(makeQuery("second.example", 1, 5), plain(up.Address()), 500ms));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->back(), 2);
    EXPECT_EQ(parsed(*got).qname, "second.example");
}

// For the long runs of asks that count sockets and ports: an ask that outlived
// its deadline on a loaded machine would be retried on a socket of its own and
// add one to the counts.
constexpr auto kUnhurried = 10s;

TEST(UpstreamExchange, FailedPooledSocketIsReplacedOnce) {
    FakeUpstream up;
    UpstreamExchange ex;
    Loop loop;
    // Enough asks that every socket of the loop has carried one.
    constexpr int kWarm = 1600;
    for (int i = 0; i < kWarm; ++i)
        ASSERT_TRUE(loop.run(ex.ExchangeUDP(makeQuery("a.example", 1, 1), plain(up.Address()), kUnhurried)));
    ASSERT_EQ(ex.pool().open(loop.io().get_executor(), up.Address()), UdpPool::kPerAddress);
    std::set<std::uint16_t> pooled;
    for (const auto& a : up.Asks()) pooled.insert(a.from.port());
    std::atomic<int> n{0};
    up.SetScript([&](const Ask& a) {
        if (n++ == 0) return std::vector<Send>{};  // the pooled socket's ask is lost
        return std::vector<Send>{{makeReply(a, {})}};
    });
    auto got = loop.run(ex.ExchangeUDP(makeQuery("b.example", 1, 2), plain(up.Address()), 200ms));
    ASSERT_TRUE(got) << got.error().message();
    auto asks = up.Asks();
    ASSERT_EQ(asks.size(), kWarm + 2u);
    EXPECT_TRUE(pooled.count(asks[kWarm].from.port()));
    EXPECT_FALSE(pooled.count(asks[kWarm + 1].from.port()));  // the retry used a socket of its own
    EXPECT_EQ(ex.pool().open(loop.io().get_executor(), up.Address()), UdpPool::kPerAddress);

    // A fresh socket that fails is not retried.
    UpstreamExchange fresh;
    up.Drop();
    auto bad = loop.run(fresh.ExchangeUDP(makeQuery("c.example", 1, 3), plain(up.Address()), 100ms));
    EXPECT_FALSE(bad);
    EXPECT_EQ(up.AskCount(), kWarm + 3u);
}

TEST(UpstreamExchange, AfterCloseExchangesWorkAndPoolNothing) {
    FakeUpstream up;
    UpstreamExchange ex;
    Loop loop;
    ASSERT_TRUE(loop.run(ex.ExchangeUDP(makeQuery("a.example", 1, 1), plain(up.Address()), 500ms)));
    EXPECT_EQ(ex.pool().open(loop.io().get_executor(), up.Address()), 1u);
    ex.Close();
    ASSERT_TRUE(loop.run(ex.ExchangeUDP(makeQuery("b.example", 1, 1), plain(up.Address()), 500ms)));
    EXPECT_EQ(ex.pool().open(loop.io().get_executor(), up.Address()), 0u);
}

// Each socket is replaced by one on a fresh random port once it has lived its time.
TEST(UdpPool, SocketsAreReopenedOnFreshPortsAfterTheirLife) {
    base::FakeClock clock;
    FakeUpstream up;
    UpstreamExchange ex(clock);
    Loop loop;
    auto portsOf = [&](int asks) {
        const std::size_t before = up.AskCount();
        for (int i = 0; i < asks; ++i)
            EXPECT_TRUE(loop.run(ex.ExchangeUDP(makeQuery("a.example", 1, 1), plain(up.Address()), kUnhurried)));
        std::set<std::uint16_t> ports;
        auto all = up.Asks();
        for (std::size_t i = before; i < all.size(); ++i) ports.insert(all[i].from.port());
        return ports;
    };
    const auto young = portsOf(1600);
    clock.Advance(UdpPool::kLife - 1ns);
    const auto still = portsOf(64);
    for (auto p : still) EXPECT_TRUE(young.count(p)) << p;  // not yet at their end
    clock.Advance(1ns);
    const auto renewed = portsOf(1600);
    EXPECT_EQ(renewed.size(), UdpPool::kPerAddress);
    std::size_t kept = 0;
    for (auto p : renewed) kept += young.count(p);
    EXPECT_LE(kept, 4u);  // a fresh random port may meet an old one by chance
    EXPECT_EQ(ex.pool().open(loop.io().get_executor(), up.Address()), UdpPool::kPerAddress);
}

// A reply that came after the deadline is late even when the loop, held up
// past both, finds the reply and the expired deadline ready at once.
TEST(UpstreamExchange, ReplyFoundWithTheExpiredDeadlineIsLate) {
    FakeUpstream up;
    up.SetScript([](const Ask& a) { return std::vector<Send>{{makeReply(a, {}), 150ms}}; });
    UpstreamExchange ex;
    asio::io_context io;
    std::optional<Result<wire::Bytes>> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            got = co_await ex.ExchangeUDP(makeQuery("example.com", 1, 7), plain(up.Address()), 100ms);
        },
        asio::detached);
    // Once the query has reached the fake, the loop is held past the deadline
    // and the reply's arrival.
    std::function<void()> holdOnceAsked = [&] {
        if (up.AskCount() == 0) return asio::post(io, holdOnceAsked);
        std::this_thread::sleep_for(400ms);
    };
    asio::post(io, holdOnceAsked);
    io.run();
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_NE(got->error().message().find("i/o timeout"), std::string::npos) << got->error().message();
    EXPECT_EQ(up.AskCount(), 1u);
}

// The loop is held while the replies reach about a hundred sockets of two
// resolvers: more than one look at the loop's ready sockets returns, and every
// reply still reaches its ask.
TEST(UpstreamExchange, RepliesWaitingOnManySocketsAtOnceAreAllRead) {
    constexpr int kAsks = 200;  // half to each resolver, about 51 sockets each
    FakeUpstream first, second;
    UpstreamExchange ex;
    asio::io_context io;
    std::vector<std::optional<Result<wire::Bytes>>> got(kAsks);
    for (int i = 0; i < kAsks; ++i)
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                const FakeUpstream& up = i % 2 ? second : first;
                got[i] = co_await ex.ExchangeUDP(makeQuery(fmt::format("n{}.example", i), 1, 9),
                                                 plain(up.Address()), 5s);
            },
            asio::detached);
    std::function<void()> holdOnceAsked = [&] {
        if (first.AskCount() + second.AskCount() < kAsks) return asio::post(io, holdOnceAsked);
        std::this_thread::sleep_for(300ms);
    };
    asio::post(io, holdOnceAsked);
    io.run();
    for (int i = 0; i < kAsks; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(got[i] && *got[i]) << (got[i] ? got[i]->error().message() : "not run");
        EXPECT_EQ(parsed(**got[i]).qname, fmt::format("n{}.example", i));
        EXPECT_EQ(parsed(**got[i]).id, 9);
    }
    std::set<std::uint16_t> ports;
    for (const auto* up : {&first, &second})
        for (const auto& a : up->Asks()) ports.insert(a.from.port());
    EXPECT_GT(ports.size(), 64u);
}

// Asks on one loop to resolvers that never reply, made in an order other
// than their deadlines': they end in the order of their deadlines, none
// before its own. Each asks a resolver of its own: an ask that drew a pooled
// socket an earlier ask had used goes once more on a socket of its own when
// it times out, which would end it a timeout later.
TEST(UpstreamExchange, SilentAsksOnOneLoopEndEachAtItsOwnDeadline) {
    std::array<FakeUpstream, 4> silent;
    for (auto& s : silent) s.Drop();
    UpstreamExchange ex;
    asio::io_context io;
    const std::vector<std::chrono::milliseconds> timeouts{600ms, 100ms, 300ms, 100ms};
    std::vector<std::chrono::steady_clock::duration> took(timeouts.size());
    std::vector<std::string> order, errors(timeouts.size());
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < timeouts.size(); ++i)
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                auto r = co_await ex.ExchangeUDP(makeQuery(fmt::format("n{}.example", i), 1, 3),
                                                 plain(silent[i].Address()), timeouts[i]);
                took[i] = std::chrono::steady_clock::now() - t0;
                order.push_back(fmt::format("{}", i));
                errors[i] = r ? "answered" : r.error().message();
            },
            asio::detached);
    io.run();
    ASSERT_EQ(order.size(), timeouts.size());
    for (std::size_t i = 0; i < timeouts.size(); ++i) {
        EXPECT_GE(took[i], timeouts[i]) << i;
        EXPECT_NE(errors[i].find("i/o timeout"), std::string::npos) << i << ": " << errors[i];
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1", "3", "2", "0"}));
}

// Once its last ask is answered the loop has nothing pending: it ends
// without waiting for that ask's deadline.
TEST(UpstreamExchange, ALoopEndsOnceItsLastAskIsAnswered) {
    FakeUpstream up;
    UpstreamExchange ex;
    Loop loop;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(loop.run(ex.ExchangeUDP(makeQuery("a.example", 1, 1), plain(up.Address()), kUnhurried)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kUnhurried / 2);
}

TEST(UpstreamExchange, RefusedPortIsAnError) {
    std::string address;
    {
        FakeUpstream gone;
        address = gone.Address();
    }
    UpstreamExchange ex;
    auto r = runCo(ex.ExchangeUDP(makeQuery("a.example", 1, 1), plain(address), 500ms));
    ASSERT_FALSE(r);
}

std::string dnsBody(const testing::HTTPRequest& req, ReplySpec spec = {}) {
    Ask a;
    testing::parseAsk(wire::Bytes(req.body.begin(), req.body.end()), a);
    auto b = makeReply(a, spec);
    return std::string(b.begin(), b.end());
}

TEST(AskDoH, PlainHttpPostWithHeadersAndNoProxy) {
    testing::FakeHTTPServer srv([](const testing::HTTPRequest& req) {
        return testing::HTTPResponse{200, {{"Content-Type", "application/dns-message"}}, dnsBody(req)};
    });
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    UpstreamExchange ex;
    auto got = runCo(ex.Exchange(makeQuery("example.com", 1, 77), srv.URL() + "/dns-query", 1ms));
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("ALL_PROXY");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(parsed(*got).id, 77);
    auto reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/dns-query");
    EXPECT_EQ(reqs[0].headers["content-type"], "application/dns-message");
    EXPECT_EQ(reqs[0].headers["accept"], "application/dns-message");
}

TEST(AskDoH, HostNamesAreDialledAtTheirPinnedAddresses) {
    testing::FakeHTTPServer srv([](const testing::HTTPRequest& req) {
        return testing::HTTPResponse{200, {{"Content-Type", "application/dns-message"}}, dnsBody(req)};
    });
    std::atomic<int> looked{0};  // the pins' worker looks up too
    HostPins pins({.resolve = [&](std::string_view) -> Result<std::vector<std::string>> {
        looked.fetch_add(1);
        return std::vector<std::string>{"127.0.0.1"};
    }});
    UpstreamExchange ex(base::systemClock(), &pins);
    // A name nobody else could resolve: only the pin leads to the server.
    const std::string url = "http://doh.wardlet.invalid:" + std::to_string(srv.Port()) + "/dns-query";
    auto first = runCo(ex.AskDoH(makeQuery("example.com", 1, 5), url));
    ASSERT_FALSE(first) << "no pin yet: the ask fails at once";
    EXPECT_EQ(first.error().message(), "doh upstream " + url + ": resolving doh.wardlet.invalid");
    ASSERT_TRUE(pins.Refresh("doh.wardlet.invalid"));
    auto second = runCo(ex.AskDoH(makeQuery("example.com", 1, 6), url));
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(parsed(*second).id, 6);
    EXPECT_GE(looked.load(), 1);
}

TEST(HostPins, EntriesRefreshAndFailuresKeepTheOldPin) {
    base::FakeClock clock;
    std::vector<Result<std::vector<std::string>>> answers;
    HostPins pins({.resolve = [&](std::string_view) {
                       auto a = answers.front();
                       answers.erase(answers.begin());
                       return a;
                   },
                   .refresh = std::chrono::seconds(300),
                   .retry = std::chrono::seconds(10),
                   .clock = clock});
    answers = {std::vector<std::string>{"192.0.2.1", "2001:db8::1"}};
    ASSERT_TRUE(pins.Refresh("Doh.Example"));
    EXPECT_EQ(pins.Entry("doh.example", 443), "doh.example:443:192.0.2.1,[2001:db8::1]");
    answers = {fail("lookup doh.example: i/o timeout")};
    EXPECT_FALSE(pins.Refresh("doh.example"));
    EXPECT_EQ(pins.Entry("doh.example", 8443), "doh.example:8443:192.0.2.1,[2001:db8::1]") << "kept";
}

TEST(AskDoH, StatusAndSizeLimits) {
    struct Row {
        const char* name;
        int status;
        std::size_t bodySize;  // 0: a normal reply
        const char* error;     // nullptr: success
    };
    const Row rows[] = {
        {"not found", 404, 0, "status 404"},
        {"body of 65535 bytes", 200, 65535, nullptr},
        {"body of 65536 bytes", 200, 65536, "response too large"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        testing::FakeHTTPServer srv([&](const testing::HTTPRequest& req) {
            std::string body = dnsBody(req);
            if (r.bodySize > 0) {
                // One TXT record sized so the reply has exactly the wanted length;
                // past 65535 the extra bytes are padding.
                ReplySpec s;
                s.a.clear();
                std::size_t base = dnsBody(req, s).size() + 12;
                s.txtBytes = std::min<std::size_t>(r.bodySize, 65535) - base;
                body = dnsBody(req, s);
                body.resize(r.bodySize, '\0');
            }
            return testing::HTTPResponse{r.status, {}, body};
        });
        UpstreamExchange ex;
        const std::string url = srv.URL() + "/q";
        auto got = runCo(ex.AskDoH(makeQuery("example.com", 16, 3), url));
        if (r.error == nullptr) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(got->size(), r.bodySize);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), "doh upstream " + url + ": " + r.error);
        }
    }
}

}  // namespace
}  // namespace wardlet::dns
