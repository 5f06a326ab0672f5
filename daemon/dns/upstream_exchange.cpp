/*
 * Carries one DNS query to an upstream over UDP, TCP or HTTPS and returns the reply under the
 * caller's own message ID. Each path first copies the query with makeAsk, sends the copy under
 * another ID, accepts only a reply that matches it, and puts the caller's ID back last. UDP goes
 * through the socket pool, may try again on a private socket, and for Exchange moves to TCP when
 * the reply is truncated. Query and upstream are taken by span and reference, so both must live
 * until the result is in.
 */
#include "dns/upstream_exchange.hpp"


#include <array>
#include <charconv>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "base/ip.hpp"
#include "base/http_url.hpp"
#include "dns/doh_client.hpp"
#include "dns/reply_match.hpp"
#include "dns/upstream_address.hpp"

namespace wardlet::dns {
namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

// Errors come back as values instead of exceptions. The timer races below depend on this: || waits
// for the first operation that does not throw, so a refused connect that threw would leave the
// caller waiting for the timeout.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// A private copy of the query under a fresh ID, with what replies must match.
struct Ask {
    wire::Bytes msg;
    wire::Info info;
    std::uint16_t clientID = 0;
    // Sent as it is over TCP and DoH; the UDP pool overwrites it in msg with an ID it draws
    // itself.
    std::uint16_t id = 0;
};

Result<Ask> makeAsk(std::span<const std::uint8_t> query) {
    Ask a;
    // A query without a question is refused too, since replies are matched by their question.
    if (wire::parse(query, a.info) != wire::WireError::kOk || !a.info.hasQuestion)
        return fail("upstream query: malformed message");
    a.msg.assign(query.begin(), query.end());
    a.clientID = a.info.header.id;
    a.id = randomQueryID();
    wire::setID(a.msg, a.id);
    return a;
}

ReplyVerdict judge(std::span<const std::uint8_t> reply, const Ask& ask) {
    return judgeReply(reply, ask.id, ask.info.question);
}

// Parse fills in the endpoint for Plain upstreams only, so this must come before anything dials
// to.endpoint.
Status plainOnly(const Upstream& to) {
    if (to.kind != Upstream::Kind::Plain) return fail(fmt::format("upstream {}: not an IP address", to.address));
    return {};
}

std::string ioError(std::string_view what, std::string_view address, const boost::system::error_code& ec) {
    return fmt::format("{} {}: {}", what, address, ec.message());
}

}  // namespace

// Not a coroutine itself: every cache miss comes through here, and picking the
// transport needs no frame of its own.
awaitable<Result<wire::Bytes>> UpstreamExchange::Exchange(std::span<const std::uint8_t> query, const Upstream& to,
                                                          std::chrono::nanoseconds timeout) {
    // The awaitable is passed on without being awaited here, so query and to must outlive this
    // call, until the caller has awaited it.
    if (to.kind == Upstream::Kind::DoH) return AskDoH(query, to.address);
    return udp(query, to, timeout, Truncated::AskOverTCP);
}

awaitable<Result<wire::Bytes>> UpstreamExchange::ExchangeUDP(std::span<const std::uint8_t> query, const Upstream& to,
                                                             std::chrono::nanoseconds timeout) {
    return udp(query, to, timeout, Truncated::Return);
}

awaitable<Result<wire::Bytes>> UpstreamExchange::udp(std::span<const std::uint8_t> query, const Upstream& to,
                                                     std::chrono::nanoseconds timeout, Truncated truncated) {
    if (auto st = plainOnly(to); !st) co_return fail(st.error());
    auto made = makeAsk(query);
    if (!made) co_return fail(made.error());
    Ask& ask = *made;
    const auto deadline = Clock::now() + timeout;

    // A pooled socket that had carried asks before and fails this one may have
    // gone bad: the query goes once more, on a socket of its own.
    auto first = co_await pool_.Ask(ask.msg, ask.info.question, to, deadline, UdpPool::Via::Pool);
    Result<wire::Bytes> r = std::move(first.reply);
    if (!r && first.reused) {
        // The second try gets a full timeout of its own, as does a later move to TCP: with 2 s
        // given, a call can last about 6 s.
        auto again = co_await pool_.Ask(ask.msg, ask.info.question, to, Clock::now() + timeout, UdpPool::Via::Private);
        r = std::move(again.reply);
    }
    if (!r) co_return r;
    wire::setID(*r, ask.clientID);
    wire::Header h;
    // TCP starts again from the original query, with its own fresh ID. Its result replaces the
    // truncated reply even when it is an error.
    if (truncated == Truncated::AskOverTCP && wire::readHeader(*r, h) && h.tc())
        co_return co_await ExchangeTCP(query, to, timeout);
    co_return r;
}

awaitable<Result<wire::Bytes>> UpstreamExchange::ExchangeTCP(std::span<const std::uint8_t> query, const Upstream& to,
                                                             std::chrono::nanoseconds timeout) {
    if (auto st = plainOnly(to); !st) co_return fail(st.error());
    auto made = makeAsk(query);
    if (!made) co_return fail(made.error());
    const Ask& ask = *made;
    const std::string_view address = to.address;
    auto ex = co_await asio::this_coro::executor;
    tcp::socket sock(ex);
    // One expiry covers connect, write and all reads. When an operation wins its race only the
    // wait is cancelled, so the same timer can be awaited again; index 1 means the timer won.
    asio::steady_timer timer(ex, Clock::now() + timeout);
    const auto timedOut = [&] { return fail(fmt::format("tcp {}: i/o timeout", address)); };

    auto conn = co_await (sock.async_connect(tcp::endpoint(to.endpoint.address(), to.endpoint.port()), kAwait) ||
                          timer.async_wait(kAwait));
    if (conn.index() == 1) co_return timedOut();
    if (auto [ec] = std::get<0>(conn); ec) co_return fail(ioError("tcp", address, ec));
    sock.set_option(tcp::no_delay(true));

    // DNS over TCP puts a two-byte length, high byte first, before each message: a 300-byte query
    // goes out as 302 bytes starting 01 2c.
    wire::Bytes framed(2 + ask.msg.size());
    wire::put16(framed, 0, static_cast<std::uint16_t>(ask.msg.size()));
    std::copy(ask.msg.begin(), ask.msg.end(), framed.begin() + 2);
    auto sent = co_await (asio::async_write(sock, asio::buffer(framed), kAwait) || timer.async_wait(kAwait));
    if (sent.index() == 1) co_return timedOut();
    if (auto [ec, n] = std::get<0>(sent); ec) co_return fail(ioError("tcp", address, ec));

    // A reply that does not match is skipped and the next one read from the same connection, until
    // one is accepted or malformed, the connection fails or the time is up.
    for (;;) {
        std::array<std::uint8_t, 2> len;
        auto got = co_await (asio::async_read(sock, asio::buffer(len), kAwait) || timer.async_wait(kAwait));
        if (got.index() == 1) co_return timedOut();
        if (auto [ec, n] = std::get<0>(got); ec) co_return fail(ioError("tcp", address, ec));
        // Two bytes limit the buffer to 65535 bytes. A length of zero gives an empty reply, which
        // is judged like the others.
        wire::Bytes reply(static_cast<std::size_t>(len[0] << 8 | len[1]));
        auto body = co_await (asio::async_read(sock, asio::buffer(reply), kAwait) || timer.async_wait(kAwait));
        if (body.index() == 1) co_return timedOut();
        if (auto [ec, n] = std::get<0>(body); ec) co_return fail(ioError("tcp", address, ec));
        switch (judge(reply, ask)) {
            case ReplyVerdict::Discard:
                continue;
            case ReplyVerdict::Malformed:
                co_return fail(fmt::format("tcp {}: malformed reply", address));
            case ReplyVerdict::Accept:
                wire::setID(reply, ask.clientID);
                co_return reply;
        }
    }
}

awaitable<Result<wire::Bytes>> UpstreamExchange::AskDoH(std::span<const std::uint8_t> query, std::string_view url) {
    auto ask = makeAsk(query);
    if (!ask) co_return fail(ask.error());
    const std::string u(url);
    std::string pin;
    if (pins_) {
        auto parts = base::parseHTTPURL(u);
        if (!parts) co_return fail(fmt::format("doh upstream {}: not a URL", u));
        if (!base::parseIP(parts->host)) {
            unsigned port = parts->scheme == "https" ? 443 : 80;
            if (!parts->port.empty()) {
                auto [end, ec] = std::from_chars(parts->port.data(), parts->port.data() + parts->port.size(), port);
                // ec reports text that does not start with a number or overflows unsigned; the
                // second test catches values such as 70000 before the cast below would cut them to
                // 16 bits.
                if (ec != std::errc() || port > 65535) co_return fail(fmt::format("doh upstream {}: bad port", u));
            }
            auto entry = pins_->Entry(parts->host, static_cast<std::uint16_t>(port));
            if (!entry) co_return fail(fmt::format("doh upstream {}: resolving {}", u, parts->host));
            pin = std::move(*entry);
        }
    }
    auto r = co_await getDoHClient().Post(u, ask->msg, std::move(pin));
    if (!r) co_return fail(r.error());
    // Status and size come before the body is judged, so an error page is reported by its status
    // and not as a malformed reply.
    if (r->status != 200) co_return fail(fmt::format("doh upstream {}: status {}", u, r->status));
    if (r->tooLarge) co_return fail(fmt::format("doh upstream {}: response too large", u));
    // Over HTTPS the reply belongs to its request, so only its shape is checked.
    switch (judge(r->body, *ask)) {
        case ReplyVerdict::Accept:
            break;
        case ReplyVerdict::Malformed:
            co_return fail(fmt::format("doh upstream {}: malformed reply", u));
        case ReplyVerdict::Discard:
            co_return fail(fmt::format("doh upstream {}: reply does not match the query", u));
    }
    // Must follow the verdict, because judge compares the body's ID with the one sent.
    wire::setID(r->body, ask->clientID);
    // The move is explicit because body is a member reached through r, which co_return would
    // otherwise copy.
    co_return std::move(r->body);
}

}  // namespace wardlet::dns
