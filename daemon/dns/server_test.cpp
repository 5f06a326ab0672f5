/*
 * Drives a running server through real loopback sockets and checks which messages reach the
 * handler, what comes back and in which order, how listeners share a port, and what shutdown or a
 * failed start leaves behind. One stub handler answers at once or from a 50 ms coroutine and
 * records what it saw; another keeps detached writers and answers them together. Handlers run on
 * listener threads while the tests read their records from the main thread, hence the mutex and
 * the atomic counter. Each test declares its handler before the server, so the server's
 * destructor, which shuts it down, runs while the handler still exists.
 */
#include "dns/server.hpp"

#include <dirent.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/cpus.hpp"
#include "dns/wire_build.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/free_port.hpp"

namespace wardlet::dns {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::makeQuery;
using Bytes = wire::Bytes;

// Answers "slow.*" after 50 ms from a coroutine on the receiving thread, and
// everything else at once with a sinkhole answer.
class StubHandler : public QueryHandler {
public:
    // The record is made before the reply is written, so a client that holds its reply can rely on
    // the counters already including its query. The lock is needed because several listeners may
    // call this at the same time.
    void ServeDNS(ResponseWriter& w, std::span<const std::uint8_t> msg, const wire::Info& info) override {
        {
            std::lock_guard lock(mu);
            ++served;
            lastIP = w.RemoteIP().to_string();
            lastUDP = w.IsUDP();
            threads.insert(std::this_thread::get_id());
        }
        Bytes reply;
        wire::buildSinkhole(info, reply);
        if (bigReply) reply.resize(9000, 0);  // junk past the message; only the size matters here
        std::string name = wire::workingName(info.question.name);
        if (!name.starts_with("slow.")) {
            w.WriteMsg(reply);
            return;
        }
        (void)msg;
        // The executor, the detached writer and a copy of the reply are all taken before
        // returning, since `w` itself must not be used afterwards. Waiting on a timer instead of
        // sleeping leaves the receiving thread free to serve other queries during the 50 ms.
        auto ex = w.Executor();
        asio::co_spawn(
            ex,
            [ex, d = std::shared_ptr<ResponseWriter>(w.Detach()), reply]() -> asio::awaitable<void> {
                asio::steady_timer t(ex, 50ms);
                co_await t.async_wait(asio::use_awaitable);
                d->WriteMsg(reply);
            },
            asio::detached);
    }
    void Close() override { ++closed; }

    // Guards the four records ServeDNS writes. `bigReply` is outside it and must be set before the
    // server starts; `closed` is atomic and is read without the lock.
    std::mutex mu;
    std::set<std::thread::id> threads;  // that served a query
    int served = 0;
    std::string lastIP;
    bool lastUDP = false;
    bool bigReply = false;
    std::atomic<int> closed{0};
};

// Each call opens a new socket and so usually has a new source port, which makes it look like a
// new client to the server. A failed recv gives nullopt, which is different from an empty
// datagram.
std::optional<Bytes> askUDP(const std::string& ip, std::uint16_t port, const Bytes& q,
                            std::chrono::milliseconds wait = 1s) {
    asio::io_context io;
    auto addr = asio::ip::make_address(ip);
    asio::ip::udp::socket s(io, addr.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6());
    timeval tv{0, static_cast<suseconds_t>(std::chrono::microseconds(wait).count())};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    s.send_to(asio::buffer(q), asio::ip::udp::endpoint(addr, port));
    Bytes buf(65535);
    ssize_t n = ::recv(s.native_handle(), buf.data(), buf.size(), 0);  // honours SO_RCVTIMEO
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// One connection that can carry several queries. Sending and reading are separate, so a test can
// send a second query before it reads the first reply. No receive time-out is set: a read blocks
// until a reply arrives or the connection ends.
struct TCPClient {
    asio::io_context io;
    asio::ip::tcp::socket s{io};
    TCPClient(std::uint16_t port) { s.connect({asio::ip::make_address("127.0.0.1"), port}); }
    void send(const Bytes& q) {
        Bytes f{static_cast<std::uint8_t>(q.size() >> 8), static_cast<std::uint8_t>(q.size())};
        f.insert(f.end(), q.begin(), q.end());
        asio::write(s, asio::buffer(f));
    }
    std::optional<Bytes> read() {
        std::array<std::uint8_t, 2> len;
        boost::system::error_code ec;
        asio::read(s, asio::buffer(len), ec);
        if (ec) return std::nullopt;
        // The length arrives high byte first: 35, 40 means 35 * 256 + 40 = 9000 bytes to read.
        Bytes b(static_cast<std::size_t>(len[0] << 8 | len[1]));
        asio::read(s, asio::buffer(b), ec);
        if (ec) return std::nullopt;
        return b;
    }
};

// Reports a failed start and returns null; callers assert on the pointer before using it. With the
// default address the port is 0, so `listeners` has no effect and one UDP listener runs.
std::unique_ptr<Server> start(QueryHandler& h, std::string addr = "127.0.0.1:0", int listeners = 0) {
    auto s = StartWithOptions(addr, h, listeners, 0);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return s ? std::move(*s) : nullptr;
}

// Overwrites bytes 2 to 11 of a copy and leaves the id in bytes 0 and 1 alone. The body is not
// adjusted, so the counts can be made to disagree with the records that follow.
Bytes withHeader(Bytes q, std::uint16_t flags, std::uint16_t qd, std::uint16_t an, std::uint16_t ns, std::uint16_t ar) {
    wire::put16(q, 2, flags);
    wire::put16(q, 4, qd);
    wire::put16(q, 6, an);
    wire::put16(q, 8, ns);
    wire::put16(q, 10, ar);
    return q;
}

// Sends every row over both transports to the same server and checks the reply's flags and whether
// the handler was called.
TEST(Server, AcceptanceTable) {
    struct Row {
        const char* name;
        Bytes msg;
        bool served;
        std::optional<std::uint16_t> replyFlags;  // nullopt: no reply at all
        bool opt = false;                          // a refusal ends with our OPT record
    };
    const Bytes q = makeQuery("example.com", 1, 0xbeef);
    Bytes two = q;  // a second question, counted and present
    two.insert(two.end(), q.begin() + 12, q.end());
    Bytes twoWithOpt = two;  // and an OPT record with DO set
    twoWithOpt.insert(twoWithOpt.end(), {0, 0, 41, 0x10, 0x00, 0, 0, 0x80, 0, 0, 0});
    // A refusal keeps the request's opcode, RD and CD, sets QR and adds the error code. For
    // example 0x2900 (update, RD) becomes 0xa904, and 0x0550 loses AA (0x0400) and Z (0x0040),
    // keeps RD and CD (0x0110) and becomes 0x8111. The row with an unparsable OPT counts two
    // additional records but holds one, so its refusal carries no OPT.
    const Row rows[] = {
        {"one question", q, true, 0x8100},  // the stub's sinkhole: QR RD NOERROR
        {"notify is served", withHeader(q, 0x2000, 1, 0, 0, 0), true, 0xa000},
        {"two questions", withHeader(two, 0x0100, 2, 0, 0, 0), false, 0x8101},
        {"two questions and an OPT", withHeader(twoWithOpt, 0x0100, 2, 0, 0, 1), false, 0x8101, true},
        {"an OPT that does not parse", withHeader(twoWithOpt, 0x0100, 2, 0, 0, 2), false, 0x8101},
        {"no question", withHeader(Bytes(q.begin(), q.begin() + 12), 0x0100, 0, 0, 0, 0), false, 0x8101},
        {"two answers", withHeader(q, 0x0100, 1, 2, 0, 0), false, 0x8101},
        {"two authority", withHeader(q, 0x0100, 1, 0, 2, 0), false, 0x8101},
        {"three additional", withHeader(q, 0x0100, 1, 0, 0, 3), false, 0x8101},
        {"body that does not parse", withHeader(q, 0x0100, 1, 1, 0, 0), false, 0x8101},
        {"update gets notimp with its opcode", withHeader(q, 0x2900, 1, 0, 0, 0), false, 0xa904},
        {"status opcode", withHeader(q, 0x1100, 1, 0, 0, 0), false, 0x9104},
        {"aa and z cleared, cd kept", withHeader(two, 0x0550, 2, 0, 0, 0), false, 0x8111},
        {"a response is dropped", withHeader(q, 0x8100, 1, 0, 0, 0), false, std::nullopt},
        {"shorter than a header", Bytes(q.begin(), q.begin() + 7), false, std::nullopt},
    };
    StubHandler h;
    auto srv = start(h);
    ASSERT_TRUE(srv);
    for (const auto& r : rows) {
        for (bool tcp : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (tcp ? " over tcp" : " over udp"));
            int before;
            {
                // The lock must be released before the query is sent: ServeDNS takes the same
                // mutex, and the test would otherwise wait for a reply that the handler cannot
                // give.
                std::lock_guard lock(h.mu);
                before = h.served;
            }
            std::optional<Bytes> got;
            if (tcp) {
                TCPClient c(srv->Port());
                c.send(r.msg);
                // A dropped message leaves the connection open and silent; probe with a
                // good query so the test does not wait for a time-out.
                if (!r.replyFlags) c.send(q);
                got = c.read();
                if (!r.replyFlags) {
                    ASSERT_TRUE(got);
                    EXPECT_EQ(wire::get16(*got, 2), 0x8100) << "the probe's reply comes first";
                    // The probe's reply is discarded so that the row is judged by the same "no
                    // reply" check as over UDP.
                    got.reset();
                }
            } else {
                // Over UDP a drop shows only as silence, so 200 ms without a datagram counts as
                // one.
                got = askUDP("127.0.0.1", srv->Port(), r.msg, r.replyFlags ? 1000ms : 200ms);
            }
            ASSERT_EQ(got.has_value(), r.replyFlags.has_value());
            if (got) {
                EXPECT_EQ(wire::get16(*got, 0), 0xbeef);
                EXPECT_EQ(wire::get16(*got, 2), *r.replyFlags);
                // A plain refusal is the bare header; the question is not echoed.
                if (!r.served && !r.opt) {
                    EXPECT_EQ(got->size(), wire::kHeaderSize);  // no sections
                }
                // The refusal's OPT is the server's own: it states the server's UDP size, and the
                // DO bit set in the request is set here too.
                if (r.opt) {
                    wire::Info info;
                    ASSERT_EQ(wire::parse(*got, info), wire::WireError::kOk);
                    EXPECT_EQ(info.header.qdcount + info.header.ancount + info.header.nscount, 0);
                    EXPECT_EQ(info.header.arcount, 1);
                    EXPECT_TRUE(info.opt.present);
                    EXPECT_EQ(info.opt.udpSize, wire::kOwnUDPSize);
                    EXPECT_TRUE(info.opt.doBit);
                }
            }
            std::lock_guard lock(h.mu);
            // The probe is counted as well: a dropped message adds 1 over TCP and 0 over UDP, a
            // served one adds 1 over either.
            EXPECT_EQ(h.served - before, (r.served ? 1 : 0) + (tcp && !r.replyFlags ? 1 : 0));
        }
    }
}

TEST(Server, LookupsAnswerLaterAndTcpKeepsOrder) {
    StubHandler h;
    auto srv = start(h);
    ASSERT_TRUE(srv);
    auto udp = askUDP("127.0.0.1", srv->Port(), makeQuery("slow.example", 1, 1));
    ASSERT_TRUE(udp);
    EXPECT_EQ(wire::get16(*udp, 0), 1);

    // Both queries are sent before any reply is read. The second could be answered at once, but
    // its reply must wait about 50 ms behind the first.
    TCPClient c(srv->Port());
    c.send(makeQuery("slow.example", 1, 10));
    c.send(makeQuery("fast.example", 1, 11));
    auto first = c.read(), second = c.read();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(wire::get16(*first, 0), 10);
    EXPECT_EQ(wire::get16(*second, 0), 11);
    std::lock_guard lock(h.mu);
    EXPECT_FALSE(h.lastUDP);
    EXPECT_EQ(h.lastIP, "127.0.0.1");
}

// The listener sends what the handler gives it and does not shorten it, so all 9000 bytes arrive
// in one datagram.
TEST(Server, LargeUdpReplyIsSentWhole) {
    StubHandler h;
    h.bigReply = true;
    auto srv = start(h);
    ASSERT_TRUE(srv);
    auto got = askUDP("127.0.0.1", srv->Port(), makeQuery("fast.example", 1, 3));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 9000u);
}

// Holds every query's detached writer and, once kHeld are held, answers them
// all in one step on the receiving thread, as a round of upstream replies does.
class HoldingHandler : public QueryHandler {
public:
    static constexpr int kHeld = 40;  // more than one send batch
    static constexpr std::uint16_t kBigID = 7;

    // Takes no lock, so it must run with a single UDP listener, as the test below asks. If one
    // query is lost, the count never reaches kHeld and no client gets a reply.
    void ServeDNS(ResponseWriter& w, std::span<const std::uint8_t>, const wire::Info& info) override {
        Bytes reply;
        wire::buildSinkhole(info, reply);
        if (info.header.id == kBigID) reply.resize(9000, 0);  // too large for the batch: sent alone
        held_.push_back({w.Detach(), std::move(reply)});
        if (held_.size() < kHeld) return;
        // post never runs the function inside this call, so the replies go out after ServeDNS has
        // returned for the last query, through detached writers only. It stays on the listener's
        // thread, which keeps `held_` free of races.
        asio::post(w.Executor(), [this] {
            for (auto& [writer, reply] : held_) writer->WriteMsg(reply);
            held_.clear();
        });
    }

private:
    std::vector<std::pair<std::unique_ptr<ResponseWriter>, Bytes>> held_;  // the listener's thread only
};

// Each client has its own socket and its own id, so a reply sent to the wrong address shows up as
// a wrong id. The second address repeats this on the dual-stack socket, where IPv4 clients have
// mapped addresses.
TEST(Server, RepliesGivenTogetherLaterEachReachTheirClient) {
    for (const std::string addr : {"127.0.0.1:0", ":0"}) {
        SCOPED_TRACE(addr);
        HoldingHandler h;
        auto srv = start(h, addr, 1);
        ASSERT_TRUE(srv);
        asio::io_context io;
        std::vector<std::unique_ptr<asio::ip::udp::socket>> clients;
        for (int i = 0; i < HoldingHandler::kHeld; ++i) {
            auto& c = clients.emplace_back(std::make_unique<asio::ip::udp::socket>(io, asio::ip::udp::v4()));
            timeval tv{2, 0};
            ::setsockopt(c->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            c->send_to(asio::buffer(makeQuery("later.example", 1, static_cast<std::uint16_t>(i))),
                       asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), srv->Port()));
        }
        for (int i = 0; i < HoldingHandler::kHeld; ++i) {
            Bytes buf(65535);
            ssize_t n = ::recv(clients[i]->native_handle(), buf.data(), buf.size(), 0);
            ASSERT_GT(n, 12) << i;
            EXPECT_EQ(wire::get16(buf, 0), i);
            // Compares two truth values: the reply with the big id must be 9000 bytes, and no
            // other reply may be.
            EXPECT_EQ(static_cast<std::size_t>(n) == 9000u, i == HoldingHandler::kBigID) << i;
        }
        srv->Shutdown();
    }
}

TEST(Server, ShutdownFreesThePortForAnImmediateRebind) {
    StubHandler h;
    // A port the kernel gives no other socket, so nothing can take it between
    // the shutdown and the rebind.
    const std::string addr = "127.0.0.1:" + std::to_string(wardlet::testing::freePort());
    // The port is fixed, so this server takes the automatic listener count; the second one below
    // asks for two and must be able to bind both.
    auto first = start(h, addr);
    ASSERT_TRUE(first);
    ASSERT_TRUE(askUDP("127.0.0.1", first->Port(), makeQuery("fast.example", 1, 1)));
    { TCPClient c(first->Port()); c.send(makeQuery("fast.example", 1, 2)); ASSERT_TRUE(c.read()); }
    first->Shutdown();
    EXPECT_EQ(h.closed.load(), 1);
    first->Shutdown();  // once only
    EXPECT_EQ(h.closed.load(), 1);

    StubHandler h2;
    auto second = start(h2, addr, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Listeners(), 2);
    EXPECT_TRUE(askUDP("127.0.0.1", second->Port(), makeQuery("fast.example", 1, 1)));
    // A successful start does not prove that TCP was bound, because a TCP failure is only logged.
    // This exchange does.
    TCPClient c(second->Port());
    c.send(makeQuery("fast.example", 1, 2));
    EXPECT_TRUE(c.read());
}

TEST(Server, ShutdownWaitsForRunningLookups) {
    StubHandler h;
    auto srv = start(h);
    ASSERT_TRUE(srv);
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::v4());
    auto q = makeQuery("slow.example", 1, 1);
    s.send_to(asio::buffer(q), asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), srv->Port()));
    // Gives the query time to reach the handler, so its 50 ms timer is running when Shutdown
    // begins. About 40 ms are then left; the bound of 20 ms below allows for slow scheduling.
    std::this_thread::sleep_for(10ms);
    auto t0 = std::chrono::steady_clock::now();
    srv->Shutdown();  // the lookup's coroutine finishes (its reply is dropped) before Close
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
    EXPECT_EQ(h.closed.load(), 1);
}

TEST(Server, ListenerCount) {
    StubHandler h;
    auto eph = start(h, "127.0.0.1:0", 4);
    ASSERT_TRUE(eph);
    EXPECT_EQ(eph->Listeners(), 1);  // an ephemeral port cannot be shared
    // The kernel's choice is reused as a fixed port by the later servers, so each one is shut down
    // before the next starts.
    const std::uint16_t port = eph->Port();
    eph->Shutdown();

    StubHandler h2;
    auto three = start(h2, "127.0.0.1:" + std::to_string(port), 3);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->Listeners(), 3);
    // Many clients: the kernel spreads them over the sockets; every one is answered.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(askUDP("127.0.0.1", port, makeQuery("fast.example", 1, i)));
    three->Shutdown();

    // One client socket: its queries are spread over the listeners too.
    StubHandler one;
    auto four = start(one, "127.0.0.1:" + std::to_string(port), 4);
    ASSERT_TRUE(four);
    {
        asio::io_context io;
        asio::ip::udp::socket c(io, asio::ip::udp::v4());
        // All 64 queries come from one address and port, which the kernel's own choice would give
        // to a single listener. With random choice among four, the chance that one listener gets
        // them all is 4 * (1/4)^64, practically zero.
        c.connect({asio::ip::make_address("127.0.0.1"), port});
        timeval tv{1, 0};
        ::setsockopt(c.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        for (int i = 0; i < 64; ++i) {
            c.send(asio::buffer(makeQuery("fast.example", 1, static_cast<std::uint16_t>(i))));
            Bytes buf(512);
            ASSERT_GT(::recv(c.native_handle(), buf.data(), buf.size(), 0), 0) << i;
        }
    }
    four->Shutdown();
    {
        std::lock_guard lock(one.mu);
        EXPECT_GT(one.threads.size(), 1u);
    }

    StubHandler h3;
    auto automatic = start(h3, "127.0.0.1:" + std::to_string(port), 0);
    ASSERT_TRUE(automatic);
    // The processors this process may run on, as under taskset.
    EXPECT_EQ(automatic->Listeners(), std::clamp(base::UsableCpus(), 1, 8));
}

// The count includes the entries "." and ".." and the descriptor opened for the listing itself.
// These are the same on every call, so only differences between two counts mean anything.
int openFDs() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
    return n;
}

TEST(Server, TakenUdpPortFailsAndLeavesNothingOpen) {
    asio::io_context io;
    // This socket does not allow port sharing, so the server's bind fails even though its own
    // sockets ask for it.
    asio::ip::udp::socket taken(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t port = taken.local_endpoint().port();
    StubHandler h;
    int before = openFDs();
    auto r = StartWithOptions("127.0.0.1:" + std::to_string(port), h, 3, 0);
    ASSERT_FALSE(r);
    // The system's error text is given with its first letter in lower case.
    EXPECT_NE(r.error().message().find("address already in use"), std::string::npos) << r.error().message();
    EXPECT_EQ(openFDs(), before);
}

TEST(Server, TakenTcpPortIsLoggedAndUdpServes) {
    asio::io_context io;
    // TCP and UDP port numbers are separate, so holding this one for TCP leaves the UDP port of
    // the same number available. With a fixed port the server does not look for another pair.
    asio::ip::tcp::acceptor taken(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t port = taken.local_endpoint().port();
    StubHandler h;
    ::testing::internal::CaptureStderr();
    auto srv = StartWithOptions("127.0.0.1:" + std::to_string(port), h, 1, 0);
    ASSERT_TRUE(srv);
    EXPECT_TRUE(askUDP("127.0.0.1", port, makeQuery("fast.example", 1, 1)));
    (*srv)->Shutdown();
    // Read after Shutdown has joined the TCP listener, so its message has been written by then.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dns tcp listener: "), std::string::npos) << err;
}

TEST(Server, DualStackWildcardSeesPlainIPv4Clients) {
    StubHandler h;
    auto probe = start(h, "127.0.0.1:0");
    ASSERT_TRUE(probe);
    const std::uint16_t port = probe->Port();
    probe->Shutdown();
    StubHandler h2;
    // An empty host means one IPv6 socket for both families.
    auto srv = start(h2, ":" + std::to_string(port), 2);
    ASSERT_TRUE(srv);
    ASSERT_TRUE(askUDP("127.0.0.1", port, makeQuery("fast.example", 1, 1)));
    {
        std::lock_guard lock(h2.mu);
        EXPECT_EQ(h2.lastIP, "127.0.0.1");
    }
    ASSERT_TRUE(askUDP("::1", port, makeQuery("fast.example", 1, 1)));
    std::lock_guard lock(h2.mu);
    EXPECT_EQ(h2.lastIP, "::1");
}

}  // namespace
}  // namespace wardlet::dns
