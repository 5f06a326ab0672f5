/*
 * Serves DNS over TCP from one thread that runs an io_context, with a coroutine that accepts and
 * another for each connection. A connection reads a length-prefixed query, passes it to the
 * handler or builds a refusal, and writes the reply before it reads the next query. The reply
 * passes through a mutex-guarded slot, because a handler may detach its writer and answer later
 * from elsewhere. The connection set and the stop flag have no lock: while the thread runs, they
 * are touched only on it, which is why Stop posts its work there. Stop has to come before Join.
 */
#include "dns/tcp_listener.hpp"

#include <future>
#include <string>
#include <mutex>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/log.hpp"
#include "base/thread_name.hpp"
#include "base/thread_role.hpp"
#include "dns/acceptance.hpp"

namespace wardlet::dns {
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Operations yield a tuple that starts with the error code instead of throwing, so a closed socket
// is an ordinary result. The helper failed() relies on this shape.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The reply of one query, filled by whichever writer answers it.
struct ReplySlot {
    std::mutex mu;
    bool done = false;
    wire::Bytes reply;                 // empty with done: no reply, close the connection
    std::function<void()> wake;        // set while the connection waits for a lookup
};

// The first answer wins and later ones are ignored. The wake hook runs with mu held, so it must
// neither lock the slot nor resume the connection directly.
void deliver(ReplySlot& slot, std::span<const std::uint8_t> reply) {
    std::lock_guard lock(slot.mu);
    if (slot.done) return;
    slot.done = true;
    slot.reply.assign(reply.begin(), reply.end());
    if (slot.wake) slot.wake();
}

class TcpWriter final : public ResponseWriter {
public:
    TcpWriter(std::shared_ptr<ReplySlot> slot, asio::ip::address ip, std::uint16_t port, asio::any_io_executor ex,
              bool detached)
        : slot_(std::move(slot)), ip_(ip), port_(port), ex_(std::move(ex)), detached_(detached) {}
    // A detached writer dropped without an answer delivers an empty reply, which closes the
    // connection at once instead of leaving it to wait for kAnswerLimit. The undetached writer
    // does nothing here, since serveConn checks the slot itself.
    ~TcpWriter() override {
        if (detached_) deliver(*slot_, {});  // no effect when a reply came
    }
    const asio::ip::address& RemoteIP() const override { return ip_; }
    std::uint16_t RemotePort() const override { return port_; }
    bool IsUDP() const override { return false; }
    void WriteMsg(std::span<const std::uint8_t> reply) override { deliver(*slot_, reply); }
    // The new writer shares the slot, so it can outlive this one and even the connection. The flag
    // tells serveConn that an answer may still come after ServeDNS returns.
    std::unique_ptr<ResponseWriter> Detach() override {
        detachedAny_ = true;
        return std::make_unique<TcpWriter>(slot_, ip_, port_, ex_, true);
    }
    asio::any_io_executor Executor() const override { return ex_; }
    bool detachedAny() const { return detachedAny_; }

private:
    std::shared_ptr<ReplySlot> slot_;
    asio::ip::address ip_;
    std::uint16_t port_;
    asio::any_io_executor ex_;
    bool detached_;
    bool detachedAny_ = false;
};

// True when a raced operation lost to its timer or failed.
template <class V>
bool failed(const V& v) {
    // Index 1 means that the timer finished first. Otherwise index 0 holds the operation's tuple,
    // whose first element is true when it is an error.
    return v.index() == 1 || std::get<0>(std::get<0>(v));
}

std::string endpointText(const tcp::endpoint& ep) {
    std::string ip = ep.address().to_string();
    if (ep.address().is_v6()) return "[" + ip + "]:" + std::to_string(ep.port());
    return ip + ":" + std::to_string(ep.port());
}

// A dual-stack socket shows IPv4 clients as ::ffff:a.b.c.d. Unwrapping gives the handler the plain
// a.b.c.d form.
asio::ip::address plainAddress(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

}  // namespace

TcpListener::TcpListener(tcp::endpoint ep, QueryHandler& handler) : ep_(ep), handler_(handler), acceptor_(io_) {}

TcpListener::~TcpListener() {
    Stop();
    Join();
}

// Listening is set up before Start returns, so TCP clients can connect as soon as
// the server is up; a failure leaves UDP serving and is only logged.
void TcpListener::Start() {
    boost::system::error_code ec;
    acceptor_.open(ep_.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    // For the IPv6 wildcard address, one socket takes IPv4 clients as well. The option has to be
    // set before bind.
    if (!ec && ep_.address().is_v6() && ep_.address().is_unspecified())
        acceptor_.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor_.bind(ep_, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        base::logf("dns tcp listener: listen tcp {}: {}", endpointText(ep_), ec.message());
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    } else {
        asio::co_spawn(io_, acceptLoop(), asio::detached);
    }
    // The thread starts even after a failed listen, so Stop takes the same path through the loop
    // in both cases.
    thread_ = std::thread([this] {
        base::setThreadName("dns-tcp");
        base::setThreadRole(base::ThreadRole::Serving);
        io_.run();
    });
}

void TcpListener::Stop() {
    auto close = [this] {
        stopped_ = true;
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        // Closing only queues the completion of pending operations. The coroutines resume later
        // and erase themselves from conns_ then, so this iteration stays valid.
        for (auto& c : conns_) c->close(ignored);
    };
    // Without a running thread, before Start or after Join, a posted close would never run and the
    // wait below would hang. This also lets the destructor call Stop again.
    if (!thread_.joinable()) {
        close();
        return;
    }
    std::promise<void> done;
    // Capturing by reference works because Stop waits for the handler to finish. For the same
    // reason Stop must not be called on the listener's own thread, where it would wait for itself.
    asio::post(io_, [&] {
        close();
        done.set_value();
    });
    done.get_future().wait();
}

// Without an earlier Stop, the pending accept keeps run() busy and the join does not return.
void TcpListener::Join() {
    work_.reset();
    if (thread_.joinable()) thread_.join();
}

asio::awaitable<void> TcpListener::acceptLoop() {
    for (;;) {
        auto [aec, sock] = co_await acceptor_.async_accept(kAwait);
        // An accept may already have succeeded when the acceptor was closed, so the flag is tested
        // before the error code.
        if (stopped_) co_return;
        if (aec) {
            if (aec == asio::error::operation_aborted) co_return;
            continue;  // a connection that failed before we saw it
        }
        if (conns_.size() >= kMaxConnections) continue;  // closed as it goes out of scope
        auto s = std::make_shared<tcp::socket>(std::move(sock));
        s->set_option(tcp::no_delay(true), aec);
        // Tracked before the coroutine is spawned, so that Stop can close it and the connection
        // limit counts it from the start.
        conns_.insert(s);
        asio::co_spawn(io_, serveConn(s), asio::detached);
    }
}

asio::awaitable<void> TcpListener::serveConn(std::shared_ptr<tcp::socket> s) {
    // Declared ahead of the first co_return, so every way out of the coroutine frees the
    // connection's place and closes the socket.
    struct Untrack {
        TcpListener& l;
        std::shared_ptr<tcp::socket> s;
        ~Untrack() {
            l.conns_.erase(s);
            boost::system::error_code ignored;
            s->close(ignored);
        }
    } untrack{*this, s};

    boost::system::error_code ec;
    auto peer = s->remote_endpoint(ec);
    if (ec) co_return;
    const asio::ip::address ip = plainAddress(peer.address());
    asio::steady_timer timer(io_);
    wire::Bytes msg;
    for (bool first = true;; first = false) {
        // A new client gets kReadTimeout to begin its first query; between queries kIdleTimeout
        // applies. The body has its own limit, counted from the arrival of the prefix.
        timer.expires_after(first ? kReadTimeout : kIdleTimeout);
        std::array<std::uint8_t, 2> len;
        auto head = co_await (asio::async_read(*s, asio::buffer(len), kAwait) || timer.async_wait(kAwait));
        if (failed(head)) co_return;
        msg.resize(static_cast<std::size_t>(len[0] << 8 | len[1]));
        timer.expires_after(kReadTimeout);
        auto body = co_await (asio::async_read(*s, asio::buffer(msg), kAwait) || timer.async_wait(kAwait));
        if (failed(body)) co_return;

        wire::Info info;
        Acceptance a = accept(msg, info);
        // A dropped message gets no reply, but the connection stays open for the next one.
        if (a == Acceptance::Drop) continue;
        auto slot = std::make_shared<ReplySlot>();
        if (a == Acceptance::Serve) {
            TcpWriter w(slot, ip, peer.port(), io_.get_executor(), false);
            // This runs on the loop's thread and holds up the other connections until it returns,
            // so slow lookups should detach. They must not keep references to msg or info, which
            // end with this coroutine.
            handler_.ServeDNS(w, msg, info);
            bool waiting = false;
            auto signal = std::make_shared<asio::steady_timer>(io_, kAnswerLimit);
            {
                std::lock_guard lock(slot->mu);
                // Checked under the lock because a detached writer may answer at this very moment.
                // If it already has, there is nothing to wait for; if the handler neither answered
                // nor detached, the connection closes below.
                if (!slot->done && w.detachedAny()) {
                    auto ex = io_.get_executor();
                    // The answer may come on another thread, so the hook only posts, and the timer
                    // is cancelled on the loop that uses it. Capturing signal by value keeps the
                    // timer alive until then.
                    slot->wake = [signal, ex] { asio::post(ex, [signal] { signal->cancel(); }); };
                    waiting = true;
                }
            }
            if (waiting) {
                // A closed connection (Shutdown) ends the wait too.
                co_await (signal->async_wait(kAwait) || s->async_wait(tcp::socket::wait_error, kAwait));
                std::lock_guard lock(slot->mu);
                // A later answer then only fills the slot and no longer posts to the loop.
                slot->wake = nullptr;
            }
        } else {
            wire::Bytes refusal;
            buildRefusal(msg, a, refusal);
            deliver(*slot, refusal);
        }
        // The reply is copied under the lock, which is released before the write suspends. A
        // 300-byte reply gives 302 bytes, starting with 1 and 44.
        wire::Bytes out;
        {
            std::lock_guard lock(slot->mu);
            if (!slot->done || slot->reply.empty()) co_return;  // no answer: close
            out.resize(2 + slot->reply.size());
            wire::put16(out, 0, static_cast<std::uint16_t>(slot->reply.size()));
            std::copy(slot->reply.begin(), slot->reply.end(), out.begin() + 2);
        }
        timer.expires_after(kWriteTimeout);
        auto sent = co_await (asio::async_write(*s, asio::buffer(out), kAwait) || timer.async_wait(kAwait));
        if (failed(sent)) co_return;
    }
}

}  // namespace wardlet::dns
