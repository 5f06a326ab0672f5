// The only translation unit that includes nghttp2.
//
// One session per HTTP/2 connection, on the connection's loop: a reader
// coroutine feeds what arrives to nghttp2 (whose callbacks build the requests,
// and answer those the handler answers at once), and the main coroutine hands
// the other answers and stream chunks to nghttp2 and keeps the time-outs. Both
// start a send of what nghttp2 has as soon as they gave it something, one send
// at a time. Every member is touched on that loop only; other threads reach a
// session through Drain and Close and the wake-ups of its AnswerSlots and
// StreamChannels, all of which post.
//
// Limits per stream are those of HTTP/1.1: the header bytes (431), the body
// limit of the route (its own answer), the header and body time-outs (the
// stream is reset). The idle time-out runs while no stream is open; the header
// time-out runs from the handshake to the first request. The write time-out
// closes the connection when a write to the socket stalls, or when an answer
// that nghttp2 could send is held by flow control (the peer gives no window)
// that long.

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/log.hpp"
#include "net/answer_slot.hpp"
#include "net/stream_channel.hpp"
#include "net/tls_stream.hpp"
#include "net/write_deadline.hpp"

namespace wardlet::net {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kMaxStreams = 100;
// Closed streams kept for reuse per connection: enough for a busy client's
// usual concurrency, little memory for an idle one.
constexpr std::size_t kSpareStreams = 16;
// The peer's resets: a burst of this many, then this many a second.
constexpr std::uint64_t kResetBurst = 1000;
constexpr std::uint64_t kResetRate = 33;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kWriteBatch = 64 * 1024;
constexpr Clock::time_point kNever = Clock::time_point::max();

bool tokenChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

void lowerInto(std::string_view s, std::string& out) {
    out.assign(s);
    for (char& c : out) c = asciiLower(c);
}

// Connection-specific fields have no place in HTTP/2; the length is the
// server's own.
bool droppedField(std::string_view n) {
    return n == "connection" || n == "keep-alive" || n == "proxy-connection" ||
           n == "transfer-encoding" || n == "upgrade" || n == "content-length";
}

void safeValueInto(std::string_view v, std::string& out) {
    out.assign(v);
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
}

bool bodyless(int status) { return status < 200 || status == 204 || status == 304; }

void splitPath(std::string_view target, Request& r) {
    const auto q = target.find('?');
    r.path = std::string(target.substr(0, q));
    if (r.path.empty()) r.path = "/";
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
}

void logFailure(std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        base::logf("http2: connection failed: {}", x.what());
    } catch (...) {
        base::logf("http2: connection failed");
    }
}

struct H2Stream {
    std::int32_t id = 0;
    Request req;
    std::string authority;
    std::size_t headerBytes = 0;
    bool headerTooLarge = false;
    BodyLimit limit;
    bool head = false;        // a HEAD request: the answer goes without its body
    bool refused = false;     // answered or reset by the server; what still arrives is dropped
    bool dispatched = false;  // the handler has it
    bool answered = false;    // the response is with nghttp2
    Clock::time_point deadline = kNever;  // of the part still being read
    std::shared_ptr<AnswerSlot> slot;     // while the handler runs
    // The response body still to go: whole, or fed by the channel.
    std::deque<std::string> chunks;
    std::size_t offset = 0;  // into chunks.front()
    bool last = false;       // no chunk follows those queued
    bool deferred = false;   // nghttp2 waits for a chunk
    Clock::time_point moved = kNever;  // answered: when its bytes last moved
    std::shared_ptr<StreamChannel> channel;

    void end() {
        if (slot) slot->Abandon();
        if (channel) channel->End();
    }

    // Back to a new stream's state, keeping the buffers' capacity.
    void reset() {
        id = 0;
        req.method.clear();
        req.path.clear();
        req.query.clear();
        req.headers = Headers();
        req.body.clear();
        authority.clear();
        headerBytes = 0;
        headerTooLarge = false;
        limit = BodyLimit{};
        head = refused = dispatched = answered = false;
        deadline = kNever;
        slot.reset();
        chunks.clear();
        offset = 0;
        last = deferred = false;
        moved = kNever;
        channel.reset();
    }
};

class Http2Session final : public Connection, public std::enable_shared_from_this<Http2Session> {
  public:
    Http2Session(TlsStream stream, asio::ip::address peerIP, std::uint16_t peerPort,
                 ServeContext& ctx)
        : Connection(peerIP, LoopOf(stream.get_executor())),
          stream_(std::move(stream)),
          peerIP_(peerIP),
          peerPort_(peerPort),
          ctx_(ctx) {}

    ~Http2Session() override {
        if (session_) nghttp2_session_del(session_);
    }

    auto executor() { return stream_.get_executor(); }

    void Drain() override {
        asio::post(executor(), [self = shared_from_this()] {
            if (self->draining_ || !self->session_) return;
            self->draining_ = true;
            nghttp2_submit_goaway(self->session_, NGHTTP2_FLAG_NONE,
                                  nghttp2_session_get_last_proc_stream_id(self->session_),
                                  NGHTTP2_NO_ERROR, nullptr, 0);
            self->wakeHere();
        });
    }

    void Close() override {
        asio::post(executor(), [self = shared_from_this()] {
            self->closed_ = true;
            self->lowest().close();
            self->wakeHere();
        });
    }

    bool Init() {
        nghttp2_session_callbacks* cb = nullptr;
        if (nghttp2_session_callbacks_new(&cb) != 0) return false;
        nghttp2_session_callbacks_set_on_begin_headers_callback(cb, onBeginHeaders);
        nghttp2_session_callbacks_set_on_header_callback(cb, onHeader);
        nghttp2_session_callbacks_set_on_frame_recv_callback(cb, onFrameRecv);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, onDataChunk);
        nghttp2_session_callbacks_set_on_stream_close_callback(cb, onStreamClose);
        // Resets are limited here (see onFrameRecv), so nghttp2's own limit,
        // which answers INTERNAL_ERROR, never comes first.
        nghttp2_option* opt = nullptr;
        if (nghttp2_option_new(&opt) != 0) {
            nghttp2_session_callbacks_del(cb);
            return false;
        }
        nghttp2_option_set_stream_reset_rate_limit(opt, kResetBurst * 1024, kResetRate * 1024);
        const int rv = nghttp2_session_server_new2(&session_, cb, this, opt);
        nghttp2_option_del(opt);
        nghttp2_session_callbacks_del(cb);
        if (rv != 0) return false;
        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
            {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,
             static_cast<std::uint32_t>(
                 std::min<std::size_t>(ctx_.config.maxHeaderBytes, UINT32_MAX))},
        };
        return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings,
                                       std::size(settings)) == 0;
    }

    asio::awaitable<void> Run() {
        auto self = shared_from_this();
        lastActive_ = Clock::now();
        asio::co_spawn(executor(), readLoop(), logFailure);
        // A client sends its preface first, without waiting for ours, and
        // usually its first requests with it: our SETTINGS wait for what it
        // sent, so they go out in one write with the answers to it.
        co_await waitWake(nextDeadline());
        bool orderly = false;  // ended by the server's GOAWAY, the peer still there
        while (!closed_) {
            takeAnswers();
            expireStreams(Clock::now());
            startSend();
            if (closed_ || sendFailed_) break;
            if (!sending_ && finished()) {
                // A peer that ended the session itself (its GOAWAY) waits
                // for no close_notify: closing at once gives its place back.
                orderly = draining_ && !readDone_;
                break;
            }
            co_await waitWake(nextDeadline());
        }
        ending_ = true;
        while (sending_) co_await waitWake(kNever);
        if (flooded_ && !closed_) co_await sendCalmDown();
        if (orderly && !closed_) co_await SendCloseNotify(stream_);
        lowest().close();
        while (!readDone_) co_await waitWake(kNever);
        for (auto& [id, st] : streams_) st->end();
        streams_.clear();
        ctx_.connections.Remove(this);
    }

  private:
    boost::beast::tcp_stream& lowest() { return stream_.next_layer(); }

    static Http2Session& of(void* user) { return *static_cast<Http2Session*>(user); }

    H2Stream* find(std::int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second.get();
    }

    // --- nghttp2 callbacks, called from nghttp2_session_mem_recv/mem_send on the loop.

    static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST)
            return 0;
        auto& s = of(user);
        auto st = s.newStream();
        st->id = frame->hd.stream_id;
        st->req.peerAddress = s.peerIP_;
        st->req.peerPort = s.peerPort_;
        if (s.ctx_.config.headerTimeout.count() > 0)
            st->deadline = Clock::now() + s.ctx_.config.headerTimeout;
        s.streams_[st->id] = std::move(st);
        s.servedAny_ = true;
        s.MarkBusy();
        return 0;
    }

    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                        std::uint8_t, void* user) {
        auto& s = of(user);
        H2Stream* st = s.find(frame->hd.stream_id);
        if (!st || frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST)
            return 0;
        // Counted as HTTP/2 counts a header list: each field plus 32.
        st->headerBytes += namelen + valuelen + 32;
        if (st->headerBytes > s.ctx_.config.maxHeaderBytes) st->headerTooLarge = true;
        if (st->headerTooLarge) return 0;
        const std::string_view n(reinterpret_cast<const char*>(name), namelen);
        std::string v(reinterpret_cast<const char*>(value), valuelen);
        if (n == ":method") {
            st->req.method = std::move(v);
        } else if (n == ":path") {
            splitPath(v, st->req);
        } else if (n == ":authority") {
            st->authority = std::move(v);
        } else if (!n.starts_with(':')) {
            st->req.headers.Add(std::string(n), std::move(v));
        }
        return 0;
    }

    static int onFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto& s = of(user);
        if (frame->hd.type == NGHTTP2_RST_STREAM && !s.takeResetToken()) {
            nghttp2_session_terminate_session(s.session_, NGHTTP2_ENHANCE_YOUR_CALM);
            return 0;
        }
        H2Stream* st = s.find(frame->hd.stream_id);
        if (!st) return 0;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
            s.headersDone(*st);
        const bool endStream =
            (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
        if (endStream && !st->refused && !st->dispatched) s.dispatch(*st);
        return 0;
    }

    static int onDataChunk(nghttp2_session*, std::uint8_t, std::int32_t id,
                           const std::uint8_t* data, std::size_t len, void* user) {
        auto& s = of(user);
        H2Stream* st = s.find(id);
        if (!st || st->refused || st->dispatched) return 0;
        if (st->req.body.size() + len > st->limit.maxBytes) {
            s.refuse(*st, s.tooLarge(*st));
            return 0;
        }
        st->req.body.append(reinterpret_cast<const char*>(data), len);
        return 0;
    }

    static int onStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
        auto& s = of(user);
        auto it = s.streams_.find(id);
        if (it == s.streams_.end()) return 0;
        it->second->end();
        s.recycle(std::move(it->second));
        s.streams_.erase(it);
        s.lastActive_ = Clock::now();
        if (s.streams_.empty()) s.MarkIdle();
        return 0;
    }

    static ssize_t readBody(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                            std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto& st = *static_cast<H2Stream*>(source->ptr);
        if (st.chunks.empty() && st.channel && !st.last) {
            auto batch = st.channel->Take();
            for (auto& c : batch.chunks) st.chunks.emplace_back(c.bytes);
            st.last = batch.last;
        }
        std::size_t n = 0;
        while (n < length && !st.chunks.empty()) {
            const std::string& front = st.chunks.front();
            const std::size_t k = std::min(length - n, front.size() - st.offset);
            std::copy_n(front.data() + st.offset, k, buf + n);
            n += k;
            st.offset += k;
            if (st.offset == front.size()) {
                if (st.channel) st.channel->Sent(front.size());
                st.chunks.pop_front();
                st.offset = 0;
            }
        }
        if (st.chunks.empty() && st.last) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        } else if (n == 0) {
            st.deferred = true;
            return NGHTTP2_ERR_DEFERRED;
        }
        st.moved = Clock::now();
        return static_cast<ssize_t>(n);
    }

    // A token bucket of the peer's resets (the rapid-reset attack opens
    // streams and cancels them at once, each costing a handler call).
    bool takeResetToken() {
        const auto now = Clock::now();
        const double regained = std::chrono::duration<double>(now - resetsAt_).count() * kResetRate;
        resetTokens_ = std::min<double>(kResetBurst, resetTokens_ + regained);
        resetsAt_ = now;
        if (resetTokens_ < 1) return false;
        resetTokens_ -= 1;
        return true;
    }

    // After a flood that nghttp2 gives up on (it sends nothing more), the
    // frame that tells the peer why, written by hand: GOAWAY carrying the
    // last stream processed and ENHANCE_YOUR_CALM.
    asio::awaitable<void> sendCalmDown() {
        const std::uint32_t words[] = {
            static_cast<std::uint32_t>(nghttp2_session_get_last_proc_stream_id(session_)) & 0x7FFFFFFF,
            NGHTTP2_ENHANCE_YOUR_CALM};
        std::string frame("\0\0\x08\x07\0\0\0\0\0", 9);
        for (std::uint32_t w : words)
            for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((w >> shift) & 0xFF);
        co_await writeDeadline_.Guard(asio::async_write(stream_, asio::buffer(frame), kAwait), weak_from_this(),
                                      [this] { lowest().close(); });
    }

    // --- requests and answers

    Response tooLarge(const H2Stream& st) const {
        return st.limit.overLimit ? *st.limit.overLimit : PlainError(413, "request body too large");
    }

    void headersDone(H2Stream& st) {
        if (st.headerTooLarge) {
            refuse(st, PlainError(431, "request header fields too large"));
            return;
        }
        if (!st.authority.empty() && !st.req.headers.Has("Host"))
            st.req.headers.Add("Host", st.authority);
        st.head = st.req.method == "HEAD";
        st.limit = ctx_.bodyLimitFor(st.req);
        const std::string_view cl = st.req.headers.Get("Content-Length");
        std::size_t len = 0;
        if (!cl.empty() &&
            std::from_chars(cl.data(), cl.data() + cl.size(), len).ec == std::errc() &&
            len > st.limit.maxBytes) {
            refuse(st, tooLarge(st));
            return;
        }
        st.deadline =
            ctx_.config.bodyTimeout.count() > 0 ? Clock::now() + ctx_.config.bodyTimeout : kNever;
    }

    void dispatch(H2Stream& st) {
        st.dispatched = true;
        st.deadline = kNever;
        st.slot = std::make_shared<AnswerSlot>(executor());
        ctx_.dispatch(std::move(st.req), Responder(st.slot));
        // An answer given during the call (a handler on this thread) goes out
        // with this turn's writes, without a wake-up.
        if (auto answer = st.slot->Take()) {
            st.slot->Abandon();
            st.slot.reset();
            submit(st, std::move(*answer));
            return;
        }
        st.slot->SetWake(waker());
    }

    void refuse(H2Stream& st, const Response& r) {
        st.refused = true;
        st.deadline = kNever;
        submit(st, Answer{r, nullptr});
    }

    void takeAnswers() {
        for (auto& [id, st] : streams_) {
            if (st->deferred) {
                st->deferred = false;
                st->moved = Clock::now();  // waiting for the peer starts now
                nghttp2_session_resume_data(session_, id);
            }
            if (st->channel && st->channel->Aborted() && !st->refused) {
                st->refused = true;
                nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
            }
            if (!st->slot) continue;
            auto answer = st->slot->Take();
            if (!answer) continue;
            st->slot->Abandon();
            st->slot.reset();
            submit(*st, std::move(*answer));
        }
    }

    void submit(H2Stream& st, Answer a) {
        if (st.answered) {
            if (a.stream) a.stream->End();
            return;
        }
        st.answered = true;
        st.moved = Clock::now();
        const int status = a.head.status >= 100 && a.head.status <= 999 ? a.head.status : 500;
        const bool withBody = !bodyless(status) && !st.head;
        // The fields go into the session's own strings, whose capacity the
        // next answers reuse (nghttp2 copies them on submit).
        std::size_t n = 0;
        auto field = [&]() -> std::pair<std::string, std::string>& {
            if (n == fields_.size()) fields_.emplace_back();
            return fields_[n++];
        };
        {
            auto& [name, value] = field();
            name.assign(":status");
            value.assign(std::to_string(status));
        }
        for (const auto& [fn, fv] : a.head.headers.Fields()) {
            auto& [name, value] = field();
            lowerInto(fn, name);
            if (name.empty() ||
                !std::all_of(name.begin(), name.end(), [](char c) { return tokenChar(c); }) ||
                droppedField(name)) {
                --n;
                continue;
            }
            safeValueInto(fv, value);
        }
        if (!a.stream && !bodyless(status)) {
            auto& [name, value] = field();
            name.assign("content-length");
            value.assign(std::to_string(a.head.body.size()));
        }
        nva_.clear();
        for (std::size_t i = 0; i < n; ++i) {
            auto& [fn, fv] = fields_[i];
            nva_.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(fn.data()),
                                      reinterpret_cast<std::uint8_t*>(fv.data()), fn.size(), fv.size(),
                                      NGHTTP2_NV_FLAG_NONE});
        }
        if (!withBody) {
            if (a.stream) a.stream->End();
            nghttp2_submit_response(session_, st.id, nva_.data(), nva_.size(), nullptr);
            return;
        }
        if (a.stream) {
            st.channel = std::move(a.stream);
            st.channel->SetWake(waker());
        } else {
            st.chunks.push_back(std::move(a.head.body));
            st.last = true;
        }
        nghttp2_data_provider provider;
        provider.source.ptr = &st;
        provider.read_callback = readBody;
        nghttp2_submit_response(session_, st.id, nva_.data(), nva_.size(), &provider);
    }

    // --- streams, kept for reuse: their buffers serve the connection's next ones

    std::unique_ptr<H2Stream> newStream() {
        if (spare_.empty()) return std::make_unique<H2Stream>();
        auto st = std::move(spare_.back());
        spare_.pop_back();
        return st;
    }

    void recycle(std::unique_ptr<H2Stream> st) {
        if (spare_.size() >= kSpareStreams) return;
        st->reset();
        spare_.push_back(std::move(st));
    }

    // --- time-outs

    Clock::time_point idleDeadline() const {
        if (!streams_.empty()) return kNever;
        const auto limit = servedAny_ ? ctx_.config.idleTimeout : ctx_.config.headerTimeout;
        return limit.count() > 0 ? lastActive_ + limit : kNever;
    }

    // When an answer's bytes, held by the peer's flow control, close the
    // connection; never for one that waits for its handler or its next chunk,
    // nor for a refusal (the peer may still be sending what it dropped).
    Clock::time_point stallDeadline(const H2Stream& st) const {
        const auto limit = ctx_.config.writeTimeout;
        if (!st.answered || st.refused || st.deferred || st.moved == kNever || limit.count() <= 0) return kNever;
        return st.moved + limit;
    }

    Clock::time_point nextDeadline() const {
        Clock::time_point next = idleDeadline();
        for (const auto& [id, st] : streams_) next = std::min({next, st->deadline, stallDeadline(*st)});
        return next;
    }

    void expireStreams(Clock::time_point now) {
        for (auto& [id, st] : streams_) {
            if (stallDeadline(*st) <= now) {
                closed_ = true;  // a peer that takes no answer loses its connection
                lowest().close();
                return;
            }
            if (st->deadline > now) continue;
            st->deadline = kNever;
            st->refused = true;
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        }
        if (idleDeadline() <= now && !draining_) {
            draining_ = true;
            nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                                  nghttp2_session_get_last_proc_stream_id(session_),
                                  NGHTTP2_NO_ERROR, nullptr, 0);
        }
    }

    bool finished() const {
        if (readDone_) return true;
        if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0)
            return true;
        return draining_ && streams_.empty();
    }

    // --- I/O

    // Sends what nghttp2 has, unless a send is under way (which takes what
    // is queued meanwhile before it ends). Started where the frames were
    // made, the bytes leave in the same turn of the loop: a wake-up would
    // wait for every other connection the loop has ready first.
    void startSend() {
        if (sending_ || ending_ || closed_ || sendFailed_ || nghttp2_session_want_write(session_) == 0) return;
        sending_ = true;
        asio::co_spawn(executor(), send(), [self = shared_from_this()](std::exception_ptr e) {
            if (!e) return;
            logFailure(e);
            self->sending_ = false;
            self->sendFailed_ = true;
            self->wakeHere();
        });
    }

    // Wakes the main coroutine once something went (it may be done) or
    // writing failed.
    asio::awaitable<void> send() {
        const std::uint64_t before = writes_;
        const bool ok = co_await flush();
        sending_ = false;
        if (!ok) sendFailed_ = true;
        if (!ok || writes_ != before) wakeHere();
    }

    // Sends everything nghttp2 has; false when writing failed.
    asio::awaitable<bool> flush() {
        for (;;) {
            out_.clear();
            while (out_.size() < kWriteBatch) {
                const std::uint8_t* data = nullptr;
                const ssize_t n = nghttp2_session_mem_send(session_, &data);
                if (n < 0) co_return false;
                if (n == 0) break;
                out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            }
            if (out_.empty()) co_return true;
            if (!ticketQueued_) {
                // The TLS 1.3 session ticket the handshake left out (see
                // tls_context.cpp) goes in the same write as these frames
                // rather than in one of its own; nothing for TLS 1.2.
                ticketQueued_ = true;
                (void)SSL_new_session_ticket(stream_.native_handle());
            }
            ++writes_;
            auto [ec, n] = co_await writeDeadline_.Guard(asio::async_write(stream_, asio::buffer(out_), kAwait),
                                                         weak_from_this(), [this] { lowest().close(); });
            if (ec || closed_) co_return false;
            takeAnswers();  // what came in meanwhile goes in the next batch
        }
    }

    asio::awaitable<void> readLoop() {
        auto self = shared_from_this();
        std::array<std::uint8_t, kReadChunk> buf;
        const bool canTry = lowest().socket().non_blocking();
        bool mayTry = canTry;
        for (;;) {
            // What is there already is read at once: a read that completes
            // as it starts still waits its turn behind everything the loop
            // has queued. Once per turn, so a peer that never stops sending
            // does not keep the loop from its other connections; and not
            // while a write may be under way, as a read may have TLS records
            // of its own to write (an alert).
            boost::system::error_code ec;
            std::size_t n = 0;
            const bool now = mayTry && !sending_ && !ending_;
            if (now) n = stream_.read_some(asio::buffer(buf), ec);
            mayTry = false;
            if (now && ec == asio::error::would_block) {
                // Nothing there, and nothing held back by the engine: the
                // socket's readiness is awaited rather than read for again
                // (an asynchronous read tries once more before it waits),
                // then what came is taken as above.
                auto [waited] = co_await lowest().socket().async_wait(asio::socket_base::wait_read, kAwait);
                if (waited || closed_) break;
                mayTry = canTry;
                continue;
            }
            if (!now) {
                std::tie(ec, n) = co_await stream_.async_read_some(asio::buffer(buf), kAwait);
                mayTry = canTry;
            }
            if (ec || closed_) break;
            const auto rv = nghttp2_session_mem_recv(session_, buf.data(), n);
            if (rv < 0) {
                flooded_ = rv == NGHTTP2_ERR_TOO_MANY_CONTINUATIONS || rv == NGHTTP2_ERR_FLOODED;
                break;
            }
            startSend();
            wakeHere();
        }
        readDone_ = true;
        wakeHere();
    }

    void wakeHere() {
        wakePending_ = true;
        notify_.cancel();
    }

    std::function<void()> waker() {
        return [ex = executor(), weak = weak_from_this()] {
            asio::post(ex, [weak] {
                if (auto s = weak.lock()) s->wakeHere();
            });
        };
    }

    asio::awaitable<void> waitWake(Clock::time_point deadline) {
        if (!wakePending_) {
            notify_.expires_at(deadline);
            co_await notify_.async_wait(kAwait);
        }
        wakePending_ = false;
    }

    TlsStream stream_;
    const asio::ip::address peerIP_;
    const std::uint16_t peerPort_;
    ServeContext& ctx_;
    nghttp2_session* session_ = nullptr;
    std::unordered_map<std::int32_t, std::unique_ptr<H2Stream>> streams_;
    std::vector<std::unique_ptr<H2Stream>> spare_;  // closed streams, for reuse
    std::vector<std::pair<std::string, std::string>> fields_;  // submit's, reused
    std::vector<nghttp2_nv> nva_;
    std::string out_;
    asio::steady_timer notify_{stream_.get_executor()};
    WriteDeadline writeDeadline_{stream_.get_executor(), ctx_.config.writeTimeout};
    Clock::time_point lastActive_ = Clock::now();
    double resetTokens_ = kResetBurst;
    Clock::time_point resetsAt_ = Clock::now();
    bool ticketQueued_ = false;
    std::uint64_t writes_ = 0;  // to the socket, so far
    bool sending_ = false;      // a send is under way (startSend)
    bool sendFailed_ = false;   // writing failed: the connection is over
    bool ending_ = false;       // the main coroutine's last writes (or none) are its own
    bool flooded_ = false;  // nghttp2 gave up on what the peer sent
    bool servedAny_ = false;
    bool wakePending_ = false;
    bool readDone_ = false;
    bool draining_ = false;
    bool closed_ = false;
};

}  // namespace

void ServeHttp2(TlsStream stream, asio::ip::address peerIP, std::uint16_t peerPort,
                ServeContext& ctx) {
    auto session = std::make_shared<Http2Session>(std::move(stream), peerIP, peerPort, ctx);
    if (!session->Init()) {
        base::logf("http2: cannot start a session");
        return;
    }
    ctx.connections.Add(session);
    asio::co_spawn(session->executor(), session->Run(), logFailure);
}

}  // namespace wardlet::net
