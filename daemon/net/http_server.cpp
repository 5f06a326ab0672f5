#include "net/http_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <exception>
#include <iterator>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/ip.hpp"
#include "base/log.hpp"
#include "base/thread_name.hpp"
#include "base/thread_role.hpp"
#include "net/connection_set.hpp"
#include "net/http1_session.hpp"
#include "net/listen_address.hpp"
#include "net/peer_address.hpp"
#include "net/serve_context.hpp"
#include "net/tls_accept.hpp"
#include "net/tls_context.hpp"

namespace wardlet::net {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::milliseconds kFirstBackoff{5};
constexpr std::chrono::milliseconds kMaxBackoff{1000};
constexpr std::chrono::minutes kRefusalReportEvery{1};

// The system's text of an error in the lower case of the rest of our errors.
std::string causeText(const boost::system::error_code& ec) {
    std::string m = ec.message();
    if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
    return m;
}

// Running out of descriptors or memory passes; anything else ends accepting.
bool temporary(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
           ec == asio::error::connection_reset || ec == asio::error::timed_out ||
           ec == boost::system::errc::too_many_files_open_in_system;
}

std::string endpointText(const tcp::endpoint& ep) {
    return base::joinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

std::size_t refusalIndex(Refusal why) { return why == Refusal::kPerAddress ? 0 : 1; }

}  // namespace

struct HttpServer::State {
    explicit State(Config c) : config(std::move(c)) {}

    // One event loop per I/O thread, each connection on one of them: a
    // connection's work never meets another thread's queue, and a thread
    // waits only for its own sockets. A loop has one thread, so its handlers
    // never overlap and a connection needs no strand of its own. Each loop
    // takes new connections itself, from its own descriptor of the one
    // listening socket, as it comes free: a connection is then served in the
    // turn it was taken in, never queued behind the handshakes and requests
    // of a loop that is busy.
    struct Loop {
        asio::io_context io{1};
        tcp::acceptor acceptor{io};
        asio::steady_timer acceptPause{io};
    };

    // Declared before the loops, so they outlive anything the loops destroy.
    Config config;
    ConnectionSet connections{config.limits};
    ServeContext ctx{config, connections, {}};
    std::unique_ptr<asio::ssl::context> tls;  // set when serving TLS

    std::vector<std::unique_ptr<Loop>> loops = makeLoops(config.ioThreads);
    std::vector<const void*> loopKeys = keysOf(loops);
    asio::steady_timer refusalReport{loops.front()->io};  // on the first loop
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::optional<asio::thread_pool> pool;
    std::vector<std::thread> threads;
    std::atomic<std::uint64_t> refused[std::size(kRefusals)] = {};
    std::atomic<std::uint64_t> refusedThisMinute[std::size(kRefusals)] = {};
    std::atomic<bool> reportArmed{false};
    std::atomic<bool> acceptFailed{false};  // for good: reported once, by the first loop to meet it
    std::atomic<bool> stopping{false};
    std::string bound;  // the listening endpoint, for errors
    std::uint16_t port = 0;
    bool started = false;
    bool shut = false;

    static std::vector<std::unique_ptr<Loop>> makeLoops(int threads);
    static std::vector<const void*> keysOf(const std::vector<std::unique_ptr<Loop>>& loops);
    void dispatch(Request req, Responder w);
    Status listenOnEveryLoop(const tcp::endpoint& ep, const std::string& prefix);
    asio::awaitable<void> accepting(std::size_t mine);
    void serve(tcp::socket sock, const tcp::endpoint& peer);
    void refuse(Refusal why);
    void reportRefusals();
};

std::vector<std::unique_ptr<HttpServer::State::Loop>> HttpServer::State::makeLoops(int threads) {
    std::vector<std::unique_ptr<Loop>> loops;
    for (int i = 0; i < std::max(threads, 1); ++i) loops.push_back(std::make_unique<Loop>());
    return loops;
}

std::vector<const void*> HttpServer::State::keysOf(const std::vector<std::unique_ptr<Loop>>& loops) {
    std::vector<const void*> keys;
    for (const auto& loop : loops) keys.push_back(LoopOf(loop->io.get_executor()));
    return keys;
}

void HttpServer::State::dispatch(Request req, Responder w) {
    auto call = [this](Request req, Responder w) {
        // Kept for the log line: the handler takes the request.
        std::string method = req.method, path = req.path;
        // A handler should not throw; one that does costs its request a 500 (the
        // Responder's destructor), not the worker.
        try {
            config.handler(std::move(req), std::move(w));
        } catch (const std::exception& e) {
            base::logf("http: handler for {} {} failed: {}", method, path, e.what());
        } catch (...) {
            base::logf("http: handler for {} {} failed", method, path);
        }
    };
    if (config.handlerOnIoThread || (config.onIoThread && config.onIoThread(req))) {
        call(std::move(req), std::move(w));
        return;
    }
    asio::post(*pool, [call, req = std::move(req), w = std::move(w)]() mutable {
        call(std::move(req), std::move(w));
    });
}

// On loop `mine`: takes one connection a turn while the backlog holds any, so
// the loop's other work goes on in between and the loops that are free take
// the rest; waits for the listener once the backlog is empty (its readiness
// is told only as it changes). A connection stays on this loop unless another
// serves fewer; then it goes to the one serving the fewest.
asio::awaitable<void> HttpServer::State::accepting(std::size_t mine) {
    Loop& loop = *loops[mine];
    auto backoff = kFirstBackoff;
    for (;;) {
        tcp::endpoint peer;
        boost::system::error_code ec;
        tcp::socket sock(loops[connections.LeastLoaded(loopKeys, mine)]->io.get_executor());
        loop.acceptor.accept(sock, peer, ec);
        if (stopping.load(std::memory_order_acquire)) co_return;
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            auto [waited] = co_await loop.acceptor.async_wait(tcp::acceptor::wait_read, kAwait);
            if (stopping.load(std::memory_order_acquire) || waited == asio::error::operation_aborted) co_return;
            continue;
        }
        if (ec) {
            if (temporary(ec)) {
                base::logf("http: accept error: {}; retrying in {}ms", causeText(ec), backoff.count());
                loop.acceptPause.expires_after(backoff);
                auto [waited] = co_await loop.acceptPause.async_wait(kAwait);
                if (waited == asio::error::operation_aborted) co_return;
                backoff = std::min(backoff * 2, kMaxBackoff);
                continue;
            }
            if (acceptFailed.exchange(true)) co_return;
            Error err(fmt::format("accept tcp {}: {}", bound, causeText(ec)));
            if (config.OnServeError) {
                config.OnServeError(err);
            } else {
                base::logf("http: {}", err.message());
            }
            co_return;
        }
        backoff = kFirstBackoff;
        serve(std::move(sock), peer);
        co_await asio::post(loop.io.get_executor(), asio::use_awaitable);
    }
}

void HttpServer::State::serve(tcp::socket sock, const tcp::endpoint& peer) {
    const Refusal why = connections.Reserve(PlainAddress(peer.address()));
    if (why != Refusal::kNone) {
        refuse(why);
        return;  // the socket closes as it goes out of scope
    }
    boost::system::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    if (tls) {
        ServeTls(std::move(sock), peer, *tls, ctx);
    } else {
        ServeHttp1(std::move(sock), peer, ctx);
    }
}

// On the accepting loop. The first refusal of a minute starts the minute, on
// the first loop; its end reports. None starts once stopping (Shutdown reports).
void HttpServer::State::refuse(Refusal why) {
    refused[refusalIndex(why)].fetch_add(1, std::memory_order_relaxed);
    refusedThisMinute[refusalIndex(why)].fetch_add(1, std::memory_order_relaxed);
    if (reportArmed.exchange(true)) return;
    asio::post(loops.front()->io, [this] {
        if (stopping.load(std::memory_order_acquire)) return;
        refusalReport.expires_after(kRefusalReportEvery);
        refusalReport.async_wait([this](const boost::system::error_code& ec) {
            reportArmed = false;
            if (!ec) reportRefusals();
        });
    });
}

void HttpServer::State::reportRefusals() {
    std::uint64_t n = 0;
    std::string reasons;
    for (Refusal why : kRefusals) {
        const std::uint64_t k = refusedThisMinute[refusalIndex(why)].exchange(0, std::memory_order_relaxed);
        if (k == 0) continue;
        n += k;
        if (!reasons.empty()) reasons += ", ";
        reasons += RefusalName(why);
    }
    if (n > 0) base::logf("http {}: {} connections refused in the last minute ({})", config.name, n, reasons);
}

HttpServer::HttpServer(Config config) : s_(std::make_unique<State>(std::move(config))) {
    s_->ctx.dispatch = [s = s_.get()](Request req, Responder w) { s->dispatch(std::move(req), std::move(w)); };
}

HttpServer::~HttpServer() { Shutdown(std::chrono::milliseconds(0)); }

Status HttpServer::Start() {
    State& s = *s_;
    if (s.started || s.shut) return fail("http server already started");
    const std::string prefix = "listen tcp " + s.config.address;
    if (s.config.tls) {
        auto tls = MakeTlsContext(*s.config.tls);
        if (!tls) return fail(Error::wrap(prefix, tls.error()));
        s.tls = std::move(*tls);
    }
    auto ep = ResolveListenAddress(s.config.address);
    if (!ep) return fail(Error::wrap(prefix, ep.error()));

    if (auto st = s.listenOnEveryLoop(*ep, prefix); !st) return st;

    s.pool.emplace(static_cast<std::size_t>(s.config.workers > 0 ? s.config.workers : 4));
    for (auto& loop : s.loops) s.work.push_back(asio::make_work_guard(loop->io));
    for (std::size_t i = 0; i < s.loops.size(); ++i) {
        asio::co_spawn(s.loops[i]->io, s.accepting(i), asio::detached);
        s.threads.emplace_back([&io = s.loops[i]->io] {
            base::setThreadName("http-io");
            base::setThreadRole(base::ThreadRole::Serving);
            io.run();
        });
    }
    s.started = true;
    return {};
}

// The first loop's acceptor listens; every other loop's holds a descriptor of
// its own for the same socket, so each loop's reactor watches it. All of them
// are non-blocking: a loop takes the backlog until it is empty.
Status HttpServer::State::listenOnEveryLoop(const tcp::endpoint& ep, const std::string& prefix) {
    boost::system::error_code ec;
    auto failed = [&](std::string_view op) {
        boost::system::error_code ignored;
        for (auto& loop : loops) loop->acceptor.close(ignored);
        return fail(fmt::format("{}: {}: {}", prefix, op, causeText(ec)));
    };
    tcp::acceptor& first = loops.front()->acceptor;
    first.open(ep.protocol(), ec);
    if (ec) return failed("socket");
    first.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && ep.address().is_v6() && ep.address().is_unspecified())
        first.set_option(asio::ip::v6_only(false), ec);
    if (ec) return failed("setsockopt");
    first.bind(ep, ec);
    if (ec) return failed("bind");
    first.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed("listen");
    for (std::size_t i = 1; i < loops.size(); ++i) {
        const int fd = ::fcntl(first.native_handle(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            ec.assign(errno, boost::system::system_category());
            return failed("fcntl");
        }
        loops[i]->acceptor.assign(ep.protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            return failed("epoll_ctl");
        }
    }
    for (auto& loop : loops) {
        loop->acceptor.non_blocking(true, ec);
        if (ec) return failed("fcntl");
    }
    auto local = first.local_endpoint(ec);
    if (ec) return failed("getsockname");
    port = local.port();
    bound = endpointText(local);
    return {};
}

std::uint16_t HttpServer::Port() const { return s_->port; }

void HttpServer::Shutdown(std::chrono::milliseconds grace) {
    State& s = *s_;
    if (!s.started || s.shut) {
        s.shut = true;
        return;
    }
    s.shut = true;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    s.stopping.store(true, std::memory_order_release);
    // Draining starts before the listener closes: a request answered once the
    // port refuses connections carries "Connection: close"; a connection
    // accepted meanwhile is drained as it joins.
    s.connections.DrainAll();
    std::latch closed(static_cast<std::ptrdiff_t>(s.loops.size()));
    for (auto& loop : s.loops) {
        asio::post(loop->io, [&s, &loop = *loop, &closed] {
            boost::system::error_code ignored;
            loop.acceptor.close(ignored);
            loop.acceptPause.cancel();
            if (&loop == s.loops.front().get()) s.refusalReport.cancel();
            closed.count_down();
        });
    }
    // Accepting is over before the wait: no connection joins later.
    closed.wait();
    s.reportRefusals();
    if (!s.connections.WaitEmptyUntil(deadline)) {
        s.connections.CloseAll();
        s.connections.WaitEmpty();
    }
    // Connections are gone; what is left on the I/O threads ends by itself,
    // work that holds a loop's executor (a request's lookup) included.
    s.work.clear();
    for (auto& t : s.threads) t.join();
    s.threads.clear();
    s.pool->join();
}

std::uint64_t HttpServer::RefusedConnections(Refusal why) const {
    return why == Refusal::kNone ? 0 : s_->refused[refusalIndex(why)].load(std::memory_order_relaxed);
}

std::size_t HttpServer::OpenConnections() const { return s_->connections.Size(); }

}  // namespace wardlet::net
