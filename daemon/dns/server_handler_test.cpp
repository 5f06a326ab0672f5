// The listeners driving the real handler, cache and exchange over loopback.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "dns/server.hpp"
#include "dns/testing/handler_rig.hpp"
#include "dns/upstream_exchange.hpp"
#include "testing/fake_upstream.hpp"

namespace wardlet::dns {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Calls plain recv on the native handle because SO_RCVTIMEO acts on that call, while asio's own
// blocking receive would go on waiting after the time-out. No reply within two seconds comes back
// as an empty buffer.
wire::Bytes udpAsk(std::uint16_t port, const wire::Bytes& q) {
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::v4());
    timeval tv{2, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    s.send_to(asio::buffer(q), asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    wire::Bytes buf(65535);
    ssize_t n = ::recv(s.native_handle(), buf.data(), buf.size(), 0);
    buf.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return buf;
}

wire::Bytes tcpAsk(std::uint16_t port, const wire::Bytes& q) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    // DNS over TCP puts a two-byte length, high byte first, before each message: 300 bytes are
    // announced as 1, 44.
    wire::Bytes f{static_cast<std::uint8_t>(q.size() >> 8), static_cast<std::uint8_t>(q.size())};
    f.insert(f.end(), q.begin(), q.end());
    asio::write(s, asio::buffer(f));
    std::array<std::uint8_t, 2> len;
    asio::read(s, asio::buffer(len));
    wire::Bytes b(static_cast<std::size_t>(len[0] << 8 | len[1]));
    asio::read(s, asio::buffer(b));
    return b;
}

TEST(ServerWithHandler, MissThenHitThenBlockedOverUdpAndTcp) {
    testing::FakeUpstream up;
    UpstreamExchange ex;
    test::HandlerParts parts;
    Handler h(parts.config(ex, {up.Address()}));
    // Port 0 makes one listener of the two asked for. The server is declared after the handler, so
    // it is destroyed first and its threads are gone before the handler is.
    auto srv = StartWithOptions("127.0.0.1:0", h, 2, 0);
    ASSERT_TRUE(srv) << srv.error().message();
    const std::uint16_t port = (*srv)->Port();

    // The mixed case must come back as sent, while the lower-case query below must still find the
    // same cache entry.
    auto miss = udpAsk(port, testing::makeQuery("Www.Example", 1, 0x0101));
    wire::Info info;
    ASSERT_EQ(wire::parse(miss, info), wire::WireError::kOk);
    EXPECT_EQ(info.header.id, 0x0101);
    EXPECT_EQ(info.header.ancount, 1);
    EXPECT_EQ(wire::nameToString(info.question.name), "Www.Example.");

    // The cache write runs on the worker pool; wait until it landed.
    for (int i = 0; i < 200 && parts.cache.Len() == 0; ++i) std::this_thread::sleep_for(5ms);
    auto hit = tcpAsk(port, testing::makeQuery("www.example", 1, 0x0202));
    ASSERT_EQ(wire::parse(hit, info), wire::WireError::kOk);
    EXPECT_EQ(info.header.id, 0x0202);
    EXPECT_EQ(info.header.ancount, 1);
    // Still one upstream query: the TCP reply came from the entry the UDP miss stored, but under
    // the new query's own id.
    EXPECT_EQ(up.AskCount(), 1u);

    auto blocked = udpAsk(port, testing::makeQuery("ads.example", 1, 0x0303));
    ASSERT_EQ(wire::parse(blocked, info), wire::WireError::kOk);
    EXPECT_EQ(blocked.back(), 0);  // 0.0.0.0
    EXPECT_EQ(up.AskCount(), 1u);

    (*srv)->Shutdown();  // closes the handler, which closes its pool
    // Three queries: the miss and the hit are the two allowed, the hit is the one cached, and only
    // the miss was forwarded.
    auto m = h.SnapshotMetrics();
    EXPECT_EQ(m.Allowed, 2u);
    EXPECT_EQ(m.Cached, 1u);
    EXPECT_EQ(m.Blocked, 1u);
    EXPECT_EQ(m.UpstreamForwarded, 1u);
    EXPECT_EQ(m.Count, 3u);
}

}  // namespace
}  // namespace wardlet::dns
