/*
 * Checks over real loopback sockets that one FakeUpstream serves both transports on the same port,
 * and that its script can answer each differently.
 */
#include "testing/fake_upstream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace wardlet::testing {
namespace {
namespace asio = boost::asio;

TEST(FakeUpstream, AnswersUdpAndTcpAsScripted) {
    FakeUpstream up;
    up.SetScript([](const Ask& ask) {
        ReplySpec spec;
        // Only the UDP ask gets TC set, as a server does to send a client over to TCP.
        spec.truncated = !ask.tcp;
        return std::vector<Send>{{makeReply(ask, spec)}};
    });
    asio::io_context io;
    auto ep = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), up.Port());
    asio::ip::udp::socket u(io, asio::ip::udp::v4());
    u.send_to(asio::buffer(makeQuery("Example.COM", 1, 0x1234)), ep);
    std::array<std::uint8_t, 512> buf;
    std::size_t n = u.receive(asio::buffer(buf));
    Ask r;
    ASSERT_TRUE(parseAsk(Bytes(buf.begin(), buf.begin() + n), r));
    EXPECT_EQ(r.id, 0x1234);
    EXPECT_EQ(r.qname, "Example.COM");
    EXPECT_TRUE(buf[2] & 0x02);  // TC over UDP

    asio::ip::tcp::socket t(io);
    t.connect(asio::ip::tcp::endpoint(ep.address(), ep.port()));
    Bytes q = makeQuery("example.com", 1, 7);
    // DNS over TCP puts a two-byte big-endian length first; this query takes 12 + 13 + 4 = 29
    // bytes, so the high byte is 0.
    Bytes framed{0, static_cast<std::uint8_t>(q.size())};
    framed.insert(framed.end(), q.begin(), q.end());
    asio::write(t, asio::buffer(framed));
    std::array<std::uint8_t, 2> len;
    asio::read(t, asio::buffer(len));
    Bytes reply(len[0] << 8 | len[1]);
    asio::read(t, asio::buffer(reply));
    EXPECT_FALSE(reply[2] & 0x02);
    EXPECT_EQ(reply[7], 1);  // one answer record
    // The UDP reply was read before the TCP ask went out, so index 1 is the TCP one.
    ASSERT_EQ(up.AskCount(), 2u);
    EXPECT_TRUE(up.Asks()[1].tcp);
}

}  // namespace
}  // namespace wardlet::testing
