// The only translation unit of net/ that includes Beast: each one costs about
// 20 s and 0.8 GB to compile.
//
// One session per connection, a coroutine on the connection's loop. Every
// member is touched on that loop only; other threads reach a session through
// Drain and Close (which post) and through the wake-ups of its AnswerSlot and
// StreamChannel (which post). The session is written over any Beast stream whose
// lowest layer is a beast::tcp_stream: plain TCP, and TLS after its handshake.

#include "net/http1_session.hpp"
#include "net/tls_stream.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/log.hpp"
#include "net/answer_slot.hpp"
#include "net/peer_address.hpp"
#include "net/stream_channel.hpp"
#include "net/write_deadline.hpp"

namespace wardlet::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 4096;
// Closing a socket with unread input resets the connection, and the peer may
// lose the answer it has not read yet; so before closing, the write side is shut
// and the peer's further input read and dropped for a short while.
constexpr std::chrono::milliseconds kLinger{500};
constexpr std::size_t kLingerBytes = 256 * 1024;

bool sameText(std::string_view a, std::string_view b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool tokenChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool validName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return tokenChar(c); });
}

// The framing is the server's own.
bool framingField(std::string_view name) {
    return sameText(name, "Content-Length") || sameText(name, "Transfer-Encoding") || sameText(name, "Connection");
}

// A line break in a value would start a header of the handler's text.
std::string safeValue(std::string_view v) {
    std::string out(v);
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return out;
}

bool bodyless(int status) { return status < 200 || status == 204 || status == 304; }

bool closeAsked(const Headers& h) {
    for (const auto& [n, v] : h.Fields())
        if (sameText(n, "Connection") && sameText(v, "close")) return true;
    return false;
}

template <class Body>
void putHead(http::response<Body>& res, const Response& r, bool keep) {
    const int status = r.status >= 100 && r.status <= 999 ? r.status : 500;
    res.result(static_cast<unsigned>(status));
    for (const auto& [n, v] : r.headers.Fields())
        if (validName(n) && !framingField(n)) res.insert(n, safeValue(v));
    res.keep_alive(keep);
}

// A HEAD answer carries the length of the body it leaves out.
http::response<http::string_body> wholeResponse(const Response& r, unsigned version, bool keep, bool head) {
    http::response<http::string_body> res;
    res.version(version);
    putHead(res, r, keep);
    if (bodyless(res.result_int())) return res;
    res.content_length(r.body.size());
    if (!head) res.body() = r.body;
    return res;
}

// Splits an origin-form ("/p?q") or absolute-form ("http://h/p?q") target.
void splitTarget(std::string_view target, Request& r) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size() && sameText(target.substr(0, scheme.size()), scheme)) {
            target.remove_prefix(scheme.size());
            const auto slash = target.find_first_of("/?");
            target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
            break;
        }
    }
    const auto q = target.find('?');
    r.path = std::string(target.substr(0, q));
    if (r.path.empty()) r.path = "/";
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
}

// Transfer-Encoding, when given, must be "chunked" alone: with any coding
// after it the body's end is unknown, and a proxy in front may have found
// another end than ours (a request smuggled in behind this one).
template <class Fields>
bool chunkedOnly(const Fields& msg) {
    int codings = 0;
    bool chunked = false;
    for (const auto& f : msg) {
        if (f.name() != http::field::transfer_encoding) continue;
        std::string_view v = f.value();
        while (!v.empty()) {
            const auto comma = v.find(',');
            std::string_view coding = v.substr(0, comma);
            v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
            while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
            while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
            if (coding.empty()) continue;
            ++codings;
            chunked = sameText(coding, "chunked");
        }
    }
    return codings == 0 || (codings == 1 && chunked);
}

// A request the parser refused, as opposed to a connection that ended.
bool malformed(const boost::system::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

void logFailure(std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        base::logf("http: connection failed: {}", x.what());
    } catch (...) {
        base::logf("http: connection failed");
    }
}

template <class Stream>
class Http1Session final : public Connection, public std::enable_shared_from_this<Http1Session<Stream>> {
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

public:
    Http1Session(Stream stream, asio::ip::address peerIP, std::uint16_t peerPort, ServeContext& ctx)
        : Connection(peerIP, LoopOf(stream.get_executor())),
          stream_(std::move(stream)),
          peerIP_(peerIP),
          peerPort_(peerPort),
          ctx_(ctx) {}

    auto executor() { return stream_.get_executor(); }

    void Drain() override {
        asio::post(executor(), [self = this->shared_from_this()] {
            self->draining_ = true;
            if (!self->waiting_) return;
            // Over TLS the session is ended in order first (see Run).
            if constexpr (kTls) {
                self->lowest().cancel();
            } else {
                self->closeNow();
            }
        });
    }

    void Close() override {
        asio::post(executor(), [self = this->shared_from_this()] {
            self->closed_ = true;
            self->closeNow();
            self->notify_.cancel();
        });
    }

    asio::awaitable<void> Run() {
        auto self = this->shared_from_this();
        struct Leave {
            Http1Session& s;
            ~Leave() { s.leave(); }
        } leave{*this};
        for (bool first = true; co_await awaitRequest(first); first = false)
            if (!co_await serveOne()) break;
        if constexpr (kTls) {
            if (drainedIdle_ && !closed_) co_await SendCloseNotify(stream_);
        }
    }

private:
    auto& lowest() { return beast::get_lowest_layer(stream_); }

    void expire(std::chrono::milliseconds d) {
        if (d.count() > 0) {
            lowest().expires_after(d);
        } else {
            lowest().expires_never();
        }
    }

    void closeNow() { lowest().close(); }

    void leave() {
        if (slot_) slot_->Abandon();
        if (stream_channel_) stream_channel_->End();
        closeNow();
        ctx_.connections.Remove(this);
    }

    // Wake-ups from other threads land on the loop as a cancelled wait.
    std::function<void()> waker() {
        return [ex = executor(), weak = this->weak_from_this()] {
            asio::post(ex, [weak] {
                auto s = weak.lock();
                if (!s) return;
                if (s->stream_channel_ && s->stream_channel_->Aborted()) s->closeNow();
                s->notify_.cancel();
            });
        };
    }

    asio::awaitable<void> waitNotify() {
        notify_.expires_at(asio::steady_timer::time_point::max());
        co_await notify_.async_wait(kAwait);
    }

    // Waits for the first byte of a request: the header time-out runs from
    // accept, the idle time-out between requests.
    asio::awaitable<bool> awaitRequest(bool first) {
        if (draining_ || closed_) {
            drainedIdle_ = !closed_;
            co_return false;
        }
        const auto& cfg = ctx_.config;
        expire(first ? cfg.headerTimeout : cfg.idleTimeout);
        if (buffer_.size() == 0) {
            waiting_ = true;
            MarkIdle();
            auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kReadChunk), kAwait);
            waiting_ = false;
            if (ec || closed_) {
                drainedIdle_ = draining_ && ec == asio::error::operation_aborted;
                co_return false;
            }
            buffer_.commit(n);
        }
        MarkBusy();
        if (!first) expire(cfg.headerTimeout);
        co_return true;
    }

    struct Incoming {
        Request req;
        unsigned version = 11;
        bool head = false;       // a HEAD request: the answer goes without its body
        bool keepAlive = false;  // what the peer asked for
    };

    // Reads one request whole. A request over a limit, or one the parser
    // refuses, is answered here and ends the connection, as does a time-out.
    asio::awaitable<std::optional<Incoming>> readRequest() {
        const auto& cfg = ctx_.config;
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(
            std::min<std::size_t>(cfg.maxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
        parser.body_limit(boost::none);  // the route's limit is set once the head is known
        auto [hec, hn] = co_await http::async_read_header(stream_, buffer_, parser, kAwait);
        if (hec) {
            if (hec == http::error::header_limit) {
                co_await answerAndClose(PlainError(431, "request header fields too large"), 11, false);
            } else if (malformed(hec)) {
                co_await answerAndClose(PlainError(400, "bad request"), 11, false);
            }
            co_return std::nullopt;
        }
        auto& msg = parser.get();
        if (!chunkedOnly(msg)) {
            co_await answerAndClose(PlainError(400, "bad request"), 11, false);
            co_return std::nullopt;
        }
        Incoming in;
        in.version = msg.version();
        in.head = msg.method() == http::verb::head;
        in.req.method = std::string(msg.method_string());
        splitTarget(msg.target(), in.req);
        for (const auto& f : msg) in.req.headers.Add(std::string(f.name_string()), std::string(f.value()));
        in.req.peerAddress = peerIP_;
        in.req.peerPort = peerPort_;

        const BodyLimit limit = ctx_.bodyLimitFor(in.req);
        auto tooLarge = [&] { return limit.overLimit ? *limit.overLimit : PlainError(413, "request body too large"); };
        if (auto len = parser.content_length(); len && *len > limit.maxBytes) {
            co_await answerAndClose(tooLarge(), in.version, in.head);
            co_return std::nullopt;
        }
        if (!parser.is_done()) {
            if (in.version >= 11 && sameText(msg[http::field::expect], "100-continue")) {
                http::response<http::empty_body> cont{http::status::continue_, in.version};
                if (!co_await writeMessage(cont)) co_return std::nullopt;
            }
            parser.body_limit(limit.maxBytes);
            expire(cfg.bodyTimeout);
            auto [bec, bn] = co_await http::async_read(stream_, buffer_, parser, kAwait);
            if (bec == http::error::buffer_overflow) {
                co_await answerAndClose(PlainError(431, "request header fields too large"), in.version, false);
                co_return std::nullopt;
            }
            if (bec == http::error::body_limit) {
                co_await answerAndClose(tooLarge(), in.version, in.head);
                co_return std::nullopt;
            }
            if (bec) {
                if (malformed(bec)) co_await answerAndClose(PlainError(400, "bad request"), in.version, false);
                co_return std::nullopt;
            }
        }
        lowest().expires_never();
        in.keepAlive = msg.keep_alive();
        in.req.body = std::move(msg.body());
        co_return in;
    }

    // One request and its answer; false when the connection is to close.
    asio::awaitable<bool> serveOne() {
        auto in = co_await readRequest();
        if (!in) co_return false;
        auto answer = co_await handle(std::move(in->req));
        if (!answer) co_return false;
        const bool keep = in->keepAlive && !draining_ && !closeAsked(answer->head.headers);
        if (answer->stream) co_return co_await streamOut(*answer, in->version, keep, in->head);

        auto res = wholeResponse(answer->head, in->version, keep, in->head);
        if (!co_await writeMessage(res)) co_return false;
        if (!keep || draining_) co_await linger();
        co_return keep && !draining_;
    }

    // Runs the handler on a worker and waits for its answer (or for Close).
    // When the handler asked whether its caller is still there, the wait
    // also watches the peer, and the peer leaving ends it.
    asio::awaitable<std::optional<Answer>> handle(Request req) {
        slot_ = std::make_shared<AnswerSlot>(executor());
        ctx_.dispatch(std::move(req), Responder(slot_));
        // An answer given during the call (a handler on this thread) needs no wake-up.
        std::optional<Answer> answer = slot_->Take();
        if (!answer) slot_->SetWake(waker());
        while (!answer && !closed_ && !(answer = slot_->Take())) {
            if (!slot_->Watched()) {
                co_await waitNotify();
                continue;
            }
            auto woke = co_await (watchPeer() || waitNotify());
            if (woke.index() == 0) break;  // the peer left
        }
        slot_->Abandon();
        slot_.reset();
        co_return answer;
    }

    // Chunked on HTTP/1.1; on HTTP/1.0 the body runs to the close.
    asio::awaitable<bool> streamOut(Answer& answer, unsigned version, bool keep, bool head) {
        stream_channel_ = answer.stream;
        const bool chunked = version >= 11;
        if (!chunked) keep = false;
        http::response<http::empty_body> res;
        res.version(version);
        putHead(res, answer.head, keep);
        if (chunked) res.chunked(true);
        // What a peer leaves unread waits in the stream's own bounded queue,
        // not in a large kernel buffer.
        boost::system::error_code ignored;
        lowest().socket().set_option(asio::socket_base::send_buffer_size(
                                         static_cast<int>(ctx_.config.streamSendBuffer)),
                                     ignored);
        http::response_serializer<http::empty_body> sr{res};
        auto [ec, n] = co_await guarded(http::async_write_header(stream_, sr, kAwait));
        bool clean = !ec;
        if (clean && !head) {
            stream_channel_->SetWake(waker());
            auto ended = co_await (watchPeer() || pump(*stream_channel_, chunked));
            clean = ended.index() == 1 && std::get<1>(ended);
        }
        stream_channel_->End();
        stream_channel_.reset();
        co_return clean && keep && !draining_ && !closed_;
    }

    // Sends queued chunks until the handler closes the stream (true) or a
    // write fails or the connection is closed (false). It waits only right
    // after finding the queue empty, in the same turn of the loop, so a
    // wake-up that arrives while it writes is never needed.
    asio::awaitable<bool> pump(StreamChannel& ch, bool chunked) {
        for (;;) {
            auto batch = ch.Take();
            if (batch.chunks.empty() && !batch.last) {
                if (closed_) co_return false;
                co_await waitNotify();
                auto cs = co_await asio::this_coro::cancellation_state;
                if (cs.cancelled() != asio::cancellation_type::none) co_return false;
                continue;
            }
            for (auto& chunk : batch.chunks) {
                const auto bytes = asio::buffer(chunk.bytes.data(), chunk.bytes.size());
                if (bytes.size() > 0) {  // an empty chunk would end a chunked body
                    boost::system::error_code ec;
                    if (chunked) {
                        std::tie(ec, std::ignore) =
                            co_await guarded(asio::async_write(stream_, http::make_chunk(bytes), kAwait));
                    } else {
                        std::tie(ec, std::ignore) = co_await guarded(asio::async_write(stream_, bytes, kAwait));
                    }
                    if (ec) co_return false;
                }
                ch.Sent(bytes.size());
            }
            if (batch.last) {
                if (chunked) {
                    auto [ec, n] = co_await guarded(asio::async_write(stream_, http::make_chunk_last(), kAwait));
                    if (ec) co_return false;
                }
                co_return true;
            }
        }
    }

    // Returns when the peer closes or its connection fails. What the peer
    // sends meanwhile (its next request) is kept, up to a header's worth.
    asio::awaitable<void> watchPeer() {
        while (buffer_.size() < ctx_.config.maxHeaderBytes) {
            auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kReadChunk), kAwait);
            if (ec) co_return;
            buffer_.commit(n);
        }
        asio::steady_timer never(executor(), asio::steady_timer::time_point::max());
        co_await never.async_wait(kAwait);  // until the stream ends
    }

    template <class T>
    asio::awaitable<T> guarded(asio::awaitable<T> write) {
        return writeDeadline_.Guard(std::move(write), this->weak_from_this(), [this] { closeNow(); });
    }

    // Piece by piece, each under the write time-out.
    template <class Body>
    asio::awaitable<bool> writeMessage(http::response<Body>& res) {
        http::response_serializer<Body> sr{res};
        while (!sr.is_done()) {
            auto [ec, n] = co_await guarded(http::async_write_some(stream_, sr, kAwait));
            if (ec) co_return false;
        }
        co_return true;
    }

    asio::awaitable<void> answerAndClose(const Response& r, unsigned version, bool head) {
        auto res = wholeResponse(r, version, false, head);
        if (co_await writeMessage(res)) co_await linger();
    }

    asio::awaitable<void> linger() {
        if constexpr (kTls) co_await SendCloseNotify(stream_);
        boost::system::error_code ec;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec) co_return;
        lowest().expires_after(kLinger);
        std::array<char, kReadChunk> scratch;
        for (std::size_t dropped = 0; dropped < kLingerBytes && !closed_;) {
            auto [rec, n] = co_await lowest().async_read_some(asio::buffer(scratch), kAwait);
            if (rec) break;
            dropped += n;
        }
    }

    Stream stream_;
    const asio::ip::address peerIP_;
    const std::uint16_t peerPort_;
    ServeContext& ctx_;
    // What is read and not yet parsed: a head within its limit, or, while a
    // chunked body is read, a chunk line or the trailers, which so stay
    // within the same bound (plus one read).
    beast::flat_buffer buffer_{ctx_.config.maxHeaderBytes + kReadChunk};
    asio::steady_timer notify_{stream_.get_executor()};  // cancelled to wake the session
    WriteDeadline writeDeadline_{stream_.get_executor(), ctx_.config.writeTimeout};
    std::shared_ptr<AnswerSlot> slot_;                   // while a handler runs
    std::shared_ptr<StreamChannel> stream_channel_;      // while a stream is sent
    bool waiting_ = true;                                // for a request's first byte
    bool draining_ = false;
    bool drainedIdle_ = false;  // the wait for a request ended by Drain
    bool closed_ = false;
};

}  // namespace

void ServeHttp1(tcp::socket socket, const tcp::endpoint& peer, ServeContext& ctx) {
    auto session = std::make_shared<Http1Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)),
                                                                     PlainAddress(peer.address()), peer.port(), ctx);
    ctx.connections.Add(session, true);
    asio::co_spawn(session->executor(), session->Run(), logFailure);
}

void ServeHttp1Tls(TlsStream stream, asio::ip::address peerIP, std::uint16_t peerPort, ServeContext& ctx) {
    auto session = std::make_shared<Http1Session<TlsStream>>(std::move(stream), peerIP, peerPort, ctx);
    ctx.connections.Add(session);
    asio::co_spawn(session->executor(), session->Run(), logFailure);
}

}  // namespace wardlet::net
