#include "net/http_server.hpp"

#include <atomic>
#include <cctype>
#include <exception>
#include <iterator>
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
// Connections taken from the backlog per wake-up of the accepting thread, so a
// flood of them still lets its timers run.
constexpr int kAcceptBatch = 64;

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

    // Declared before the io_context, so they outlive anything it destroys.
    Config config;
    ConnectionSet connections{config.limits};
    ServeContext ctx{config, connections, {}};
    std::unique_ptr<asio::ssl::context> tls;  // set when serving TLS

    // One event loop per I/O thread, each connection on one of them, the one
    // serving the fewest: a connection's work never meets another thread's
    // queue, and a thread waits only for its own sockets. A loop has one
    // thread, so its handlers never overlap and a connection needs no strand
    // of its own.
    std::vector<std::unique_ptr<asio::io_context>> loops = makeLoops(config.ioThreads);
    std::vector<const void*> loopKeys = keysOf(loops);
    // Accepting has a thread of its own: a new connection is taken and handed
    // on at once, never after the handshakes and requests queued on a loop.
    asio::io_context acceptLoop{1};
    std::size_t nextLoop = 0;  // on acceptLoop: where the search for the least loaded starts
    tcp::acceptor acceptor{acceptLoop};
    asio::steady_timer acceptPause{acceptLoop};
    asio::steady_timer refusalReport{acceptLoop};
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::optional<asio::thread_pool> pool;
    std::vector<std::thread> threads;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> acceptWork;
    std::thread acceptThread;  // runs acceptLoop until Shutdown
    std::atomic<std::uint64_t> refused[std::size(kRefusals)] = {};
    std::uint64_t refusedThisMinute[std::size(kRefusals)] = {};  // on acceptLoop
    bool reportArmed = false;                                    // on acceptLoop
    std::atomic<bool> stopping{false};
    std::string bound;  // the listening endpoint, for errors
    std::uint16_t port = 0;
    bool started = false;
    bool shut = false;

    static std::vector<std::unique_ptr<asio::io_context>> makeLoops(int threads);
    static std::vector<const void*> keysOf(
        const std::vector<std::unique_ptr<asio::io_context>>& loops);
    void dispatch(Request req, Responder w);
    asio::awaitable<void> accepting();
    // What accepting found: the backlog empty, a full batch taken (more may
    // wait), or accepting over (shut down, or failed for good).
    enum class Backlog { kEmpty, kMore, kOver };
    asio::awaitable<Backlog> acceptBacklog();
    void serve(tcp::socket sock, const tcp::endpoint& peer);
    void refuse(Refusal why);
    void reportRefusals();
};

std::vector<std::unique_ptr<asio::io_context>> HttpServer::State::makeLoops(int threads) {
    std::vector<std::unique_ptr<asio::io_context>> loops;
    for (int i = 0; i < std::max(threads, 1); ++i) loops.push_back(std::make_unique<asio::io_context>(1));
    return loops;
}

std::vector<const void*> HttpServer::State::keysOf(
    const std::vector<std::unique_ptr<asio::io_context>>& loops) {
    std::vector<const void*> keys;
    for (const auto& loop : loops) keys.push_back(LoopOf(loop->get_executor()));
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

asio::awaitable<void> HttpServer::State::accepting() {
    for (;;) {
        switch (co_await acceptBacklog()) {
            case Backlog::kOver:
                co_return;
            case Backlog::kMore:
                // The batch is full: the timers run, then the rest is taken
                // without a wait.
                co_await asio::post(acceptLoop.get_executor(), asio::use_awaitable);
                break;
            case Backlog::kEmpty: {
                // The listener's readiness is told only as it changes, so the
                // wait starts only once accept found the backlog empty.
                auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, kAwait);
                if (stopping.load(std::memory_order_acquire)) co_return;
                if (ec == asio::error::operation_aborted) co_return;
                break;
            }
        }
    }
}

// Takes what the backlog holds (up to a batch), each connection to the loop
// serving the fewest; the accepted socket comes with its peer's address.
asio::awaitable<HttpServer::State::Backlog> HttpServer::State::acceptBacklog() {
    auto backoff = kFirstBackoff;
    for (int n = 0; n < kAcceptBatch;) {
        const std::size_t i = connections.LeastLoaded(loopKeys, nextLoop);
        nextLoop = (i + 1) % loops.size();
        tcp::endpoint peer;
        boost::system::error_code ec;
        tcp::socket sock(loops[i]->get_executor());
        acceptor.accept(sock, peer, ec);
        if (stopping.load(std::memory_order_acquire)) co_return Backlog::kOver;
        if (ec == asio::error::would_block || ec == asio::error::try_again)
            co_return Backlog::kEmpty;
        if (ec) {
            if (temporary(ec)) {
                base::logf("http: accept error: {}; retrying in {}ms", causeText(ec), backoff.count());
                acceptPause.expires_after(backoff);
                auto [waited] = co_await acceptPause.async_wait(kAwait);
                if (waited == asio::error::operation_aborted) co_return Backlog::kOver;
                backoff = std::min(backoff * 2, kMaxBackoff);
                continue;
            }
            Error err(fmt::format("accept tcp {}: {}", bound, causeText(ec)));
            if (config.OnServeError) {
                config.OnServeError(err);
            } else {
                base::logf("http: {}", err.message());
            }
            co_return Backlog::kOver;
        }
        backoff = kFirstBackoff;
        ++n;
        serve(std::move(sock), peer);
    }
    co_return Backlog::kMore;
}

void HttpServer::State::serve(tcp::socket sock, const tcp::endpoint& peer) {
    const Refusal why = connections.Admit(PlainAddress(peer.address()));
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

// On acceptLoop. The first refusal of a minute starts it; its end reports.
void HttpServer::State::refuse(Refusal why) {
    refused[refusalIndex(why)].fetch_add(1, std::memory_order_relaxed);
    ++refusedThisMinute[refusalIndex(why)];
    if (reportArmed) return;
    reportArmed = true;
    refusalReport.expires_after(kRefusalReportEvery);
    refusalReport.async_wait([this](const boost::system::error_code& ec) {
        reportArmed = false;
        if (!ec) reportRefusals();
    });
}

void HttpServer::State::reportRefusals() {
    std::uint64_t n = 0;
    std::string reasons;
    for (Refusal why : kRefusals) {
        auto& k = refusedThisMinute[refusalIndex(why)];
        if (k == 0) continue;
        n += k;
        k = 0;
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

    boost::system::error_code ec;
    auto failed = [&](std::string_view op) {
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
        return fail(fmt::format("{}: {}: {}", prefix, op, causeText(ec)));
    };
    s.acceptor.open(ep->protocol(), ec);
    if (ec) return failed("socket");
    s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && ep->address().is_v6() && ep->address().is_unspecified())
        s.acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) return failed("setsockopt");
    s.acceptor.bind(*ep, ec);
    if (ec) return failed("bind");
    s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed("listen");
    s.acceptor.non_blocking(true, ec);  // a backlog is taken until it is empty
    if (ec) return failed("fcntl");
    auto local = s.acceptor.local_endpoint(ec);
    if (ec) return failed("getsockname");
    s.port = local.port();
    s.bound = endpointText(local);

    s.pool.emplace(static_cast<std::size_t>(s.config.workers > 0 ? s.config.workers : 4));
    for (auto& loop : s.loops) s.work.push_back(asio::make_work_guard(*loop));
    for (auto& loop : s.loops) {
        s.threads.emplace_back([&io = *loop] {
            base::setThreadName("http-io");
            base::setThreadRole(base::ThreadRole::Serving);
            io.run();
        });
    }
    s.acceptWork.emplace(s.acceptLoop.get_executor());
    asio::co_spawn(s.acceptLoop, s.accepting(), asio::detached);
    s.acceptThread = std::thread([&io = s.acceptLoop] {
        base::setThreadName("http-accept");
        base::setThreadRole(base::ThreadRole::Serving);
        io.run();
    });
    s.started = true;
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
    asio::post(s.acceptLoop, [&s] {
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
        s.acceptPause.cancel();
        s.refusalReport.cancel();
        s.reportRefusals();
    });
    // Accepting is over before the wait: no connection joins later.
    s.acceptWork.reset();
    s.acceptThread.join();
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
