/*
 * Plays a DNS server whose replies a script decides, over UDP and TCP on the same port. Coroutines
 * on one io_context thread parse each query with parseAsk() and pass it to run(), which logs it
 * and calls the script; they then send what it returns, after any delay. makeReply() builds the
 * usual reply from a query and a spec. mu_ guards the script and the log, so a test may change or
 * read them while the server runs.
 */
#include "testing/fake_upstream.hpp"

#include <arpa/inet.h>

#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace wardlet::testing {
namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

// Big-endian, as DNS sends it: 0x01 0x2c is 300. The caller must make sure that at + 1 is inside
// b.
std::uint16_t get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
void set16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}


// owner empty: the question's name, by pointer.
void putRecord(Bytes& b, std::string_view owner, std::uint16_t type, std::uint32_t ttl, const std::uint8_t* data,
               std::size_t len) {
    if (owner.empty())
        put16(b, 0xc00c);
    else
        putName(b, owner);
    put16(b, type);
    put16(b, 1);
    put32(b, ttl);
    put16(b, static_cast<std::uint16_t>(len));
    b.insert(b.end(), data, data + len);
}

}  // namespace

// Reads the first question only. On false, out may already hold the ID, so it should not be used.
bool parseAsk(const Bytes& bytes, Ask& out) {
    if (bytes.size() < 12 || get16(bytes, 4) == 0) return false;
    out.id = get16(bytes, 0);
    std::size_t at = 12;
    std::string name;
    while (at < bytes.size() && bytes[at] != 0) {
        std::size_t len = bytes[at];
        // Lengths above 63 are compression pointers or reserved, and are refused. The second test
        // demands a byte after the label, so a name cut short fails here.
        if (len > 63 || at + 1 + len >= bytes.size()) return false;
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(&bytes[at + 1]), len);
        at += 1 + len;
    }
    // The closing zero byte, the type and the class take 5 bytes.
    if (at + 5 > bytes.size()) return false;
    out.qname = name;
    out.qtype = get16(bytes, at + 1);
    out.qclass = get16(bytes, at + 3);
    out.bytes = bytes;
    return true;
}

Bytes makeQuery(std::string_view name, std::uint16_t qtype, std::uint16_t id, std::uint16_t payload) {
    Bytes b;
    put16(b, id);
    put16(b, 0x0100);  // RD
    put16(b, 1);
    put16(b, 0);
    put16(b, 0);
    put16(b, payload > 0 ? 1 : 0);
    putName(b, name);
    put16(b, qtype);
    put16(b, 1);
    if (payload > 0) {
        // The EDNS OPT record: the root name, type 41, the UDP payload size in the class field, a
        // zero TTL field and no data. The additional count above announces it.
        b.push_back(0);
        put16(b, 41);
        put16(b, payload);
        put32(b, 0);
        put16(b, 0);
    }
    return b;
}

Bytes makeReply(const Ask& ask, const ReplySpec& spec) {
    Bytes b;
    const std::uint16_t reqFlags = get16(ask.bytes, 2);
    put16(b, static_cast<std::uint16_t>(ask.id + spec.idDelta));
    // A query with RD set and an rcode of 3 gives 0x8183.
    std::uint16_t flags = 0x8080 | (reqFlags & 0x0100) | (spec.rcode & 0xf);  // QR, RA, RD copied
    if (spec.truncated) flags |= 0x0200;
    put16(b, flags);
    put16(b, 1);
    // The answer count is known only at the end, because addresses that do not parse are skipped;
    // set16() then fills it in.
    std::size_t ancountAt = b.size();
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    putName(b, spec.wrongQuestion ? "wrong." + ask.qname : ask.qname);
    put16(b, ask.qtype);
    put16(b, ask.qclass);
    if (spec.truncated) return b;
    std::uint16_t count = 0;
    // Each alias moves the owner on. For question a with cnames b and c, a points to b, b points
    // to c, and the addresses and text below belong to c.
    std::string_view owner;  // the question's name
    for (const auto& target : spec.cnames) {
        Bytes rdata;
        putName(rdata, target);
        putRecord(b, owner, 5, spec.ttl, rdata.data(), rdata.size());
        owner = target;
        ++count;
    }
    for (const auto& a : spec.a) {
        in_addr v4{};
        if (::inet_pton(AF_INET, a.c_str(), &v4) != 1) continue;
        putRecord(b, owner, 1, spec.ttl, reinterpret_cast<const std::uint8_t*>(&v4), 4);
        ++count;
    }
    for (const auto& a : spec.aaaa) {
        in6_addr v6{};
        if (::inet_pton(AF_INET6, a.c_str(), &v6) != 1) continue;
        putRecord(b, owner, 28, spec.ttl, reinterpret_cast<const std::uint8_t*>(&v6), 16);
        ++count;
    }
    if (spec.txtBytes > 0) {
        // Character strings of up to 255 bytes, each behind its length byte.
        Bytes txt;
        for (std::size_t left = spec.txtBytes; left > 0;) {
            // txtBytes includes the length bytes. For 300, the first string takes 1 + 255 and the
            // second 1 + 43.
            std::size_t chunk = std::min<std::size_t>(left - 1, 255);
            txt.push_back(static_cast<std::uint8_t>(chunk));
            txt.insert(txt.end(), chunk, 'x');
            left -= chunk + 1;
        }
        putRecord(b, owner, 16, spec.ttl, txt.data(), txt.size());
        ++count;
    }
    set16(b, ancountAt, count);
    return b;
}

FakeUpstream::FakeUpstream(const std::string& ip)
    : udp_(io_), udpOther_(io_), udpElsewhere_(io_), tcp_(io_), ip_(ip) {
    auto addr = asio::ip::make_address(ip);
    // The UDP port is the kernel's choice; the same TCP port may be taken by some
    // other program's connection, so try a few.
    for (int attempt = 0;; ++attempt) {
        udp_.open(addr.is_v4() ? udp::v4() : udp::v6());
        udp_.bind(udp::endpoint(addr, 0));
        port_ = udp_.local_endpoint().port();
        tcp_.open(addr.is_v4() ? tcp::v4() : tcp::v6());
        tcp_.set_option(tcp::acceptor::reuse_address(true));
        boost::system::error_code ec;
        // The overload with an error code reports a taken port instead of throwing, so the loop
        // can try another.
        tcp_.bind(tcp::endpoint(addr, port_), ec);
        if (!ec) break;
        if (attempt == 20) throw boost::system::system_error(ec, "bind");
        // Both sockets are closed so that the next round can open them again and get a new UDP
        // port. The 21st failure throws.
        udp_.close();
        tcp_.close();
    }
    tcp_.listen();
    // Same address but another port, for replies that come from the wrong source port.
    udpOther_.open(addr.is_v4() ? udp::v4() : udp::v6());
    udpOther_.bind(udp::endpoint(addr, 0));
    if (addr.is_v4()) {
        const auto elsewhere = asio::ip::make_address_v4("127.0.0.2");
        boost::system::error_code ec;
        udpElsewhere_.open(udp::v4());
        // The same port on another loopback address, so that only the address differs; if it is
        // taken, any port will do. With an IPv6 address this socket stays closed.
        udpElsewhere_.bind(udp::endpoint(elsewhere, port_), ec);
        if (ec) udpElsewhere_.bind(udp::endpoint(elsewhere, 0));
    }
    // A script has to be in place before the thread starts, since run() calls it without testing
    // for an empty one.
    AnswerWith({});
    serveUDP();
    acceptTCP();
    thread_ = std::thread([this] { io_.run(); });
}

FakeUpstream::~FakeUpstream() {
    // The thread must have ended before the sockets it uses are closed here.
    io_.stop();
    thread_.join();
    boost::system::error_code ignored;
    udp_.close(ignored);
    udpOther_.close(ignored);
    udpElsewhere_.close(ignored);
    tcp_.close(ignored);
}

std::string FakeUpstream::Address() const {
    // An IPv6 address needs brackets to set its colons apart from the port's, as in "[::1]:5300".
    if (ip_.find(':') != std::string::npos) return "[" + ip_ + "]:" + std::to_string(port_);
    return ip_ + ":" + std::to_string(port_);
}

void FakeUpstream::SetScript(Script script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
}

void FakeUpstream::AnswerWith(ReplySpec spec, std::chrono::milliseconds delay) {
    SetScript([spec, delay](const Ask& ask) { return std::vector<Send>{{makeReply(ask, spec), delay}}; });
}

// Queries are still logged; the asker just gets no reply.
void FakeUpstream::Drop() {
    SetScript([](const Ask&) { return std::vector<Send>{}; });
}

std::vector<Ask> FakeUpstream::Asks() const {
    std::lock_guard lock(mu_);
    return asks_;
}

std::size_t FakeUpstream::AskCount() const {
    std::lock_guard lock(mu_);
    return asks_.size();
}

std::vector<Send> FakeUpstream::run(const Ask& ask) {
    Script script;
    {
        std::lock_guard lock(mu_);
        asks_.push_back(ask);
        // The script is copied and called without the lock, so it may itself call Asks() or
        // SetScript(); a replacement counts from the next query.
        script = script_;
    }
    return script(ask);
}

void FakeUpstream::serveUDP() {
    asio::co_spawn(
        io_,
        [this]() -> awaitable<void> {
            // Larger than any UDP payload, so no datagram is cut short.
            std::array<std::uint8_t, 65536> buf;
            for (;;) {
                udp::endpoint from;
                std::size_t n = co_await udp_.async_receive_from(asio::buffer(buf), from, use_awaitable);
                Ask ask;
                if (!parseAsk(Bytes(buf.begin(), buf.begin() + n), ask)) continue;
                ask.from = from;
                for (auto& s : run(ask)) {
                    // Each reply has its own coroutine, so delays run side by side and the receive
                    // loop goes on. Replies delayed by 50 and 10 ms leave in the opposite order.
                    auto send = [this, from, s = std::move(s)]() -> awaitable<void> {
                        if (s.delay.count() > 0) {
                            asio::steady_timer t(io_, s.delay);
                            co_await t.async_wait(use_awaitable);
                        }
                        // The other address wins when both flags are set.
                        auto& sock = s.fromOtherAddress ? udpElsewhere_ : s.fromOtherSocket ? udpOther_ : udp_;
                        co_await sock.async_send_to(asio::buffer(s.bytes), from, use_awaitable);
                    };
                    // The callable itself is passed, so co_spawn keeps it, and the captured bytes
                    // last until they are sent.
                    asio::co_spawn(io_, send, asio::detached);
                }
            }
        },
        asio::detached);
}

void FakeUpstream::acceptTCP() {
    asio::co_spawn(
        io_,
        [this]() -> awaitable<void> {
            for (;;) {
                tcp::socket sock = co_await tcp_.async_accept(use_awaitable);
                auto conn = [this](tcp::socket s) -> awaitable<void> {
                    auto peer = s.remote_endpoint();
                    for (;;) {
                        std::array<std::uint8_t, 2> len;
                        // Over TCP each message follows a two-byte length: 0x00 0x1d announces 29
                        // bytes. When the peer closes, the read throws and ends this connection's
                        // coroutine alone.
                        co_await asio::async_read(s, asio::buffer(len), use_awaitable);
                        Bytes msg(static_cast<std::size_t>(len[0] << 8 | len[1]));
                        co_await asio::async_read(s, asio::buffer(msg), use_awaitable);
                        Ask ask;
                        // A message that does not parse ends the connection, while over UDP it is
                        // just skipped.
                        if (!parseAsk(msg, ask)) co_return;
                        ask.tcp = true;
                        ask.from = udp::endpoint(peer.address(), peer.port());
                        // Unlike over UDP, replies go out in order and their delays add up: after
                        // 50 and 10 ms the second leaves at 60 at the earliest. The next query is
                        // read only after the last reply.
                        for (auto& out : run(ask)) {
                            if (out.delay.count() > 0) {
                                asio::steady_timer t(io_, out.delay);
                                co_await t.async_wait(use_awaitable);
                            }
                            Bytes framed;
                            // The length and the message share one buffer, so a single write sends
                            // both.
                            put16(framed, static_cast<std::uint16_t>(out.bytes.size()));
                            framed.insert(framed.end(), out.bytes.begin(), out.bytes.end());
                            co_await asio::async_write(s, asio::buffer(framed), use_awaitable);
                        }
                    }
                };
                asio::co_spawn(io_, conn(std::move(sock)), asio::detached);
            }
        },
        asio::detached);
}

}  // namespace wardlet::testing
