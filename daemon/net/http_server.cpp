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
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/ip.hpp"
#include "base/log.hpp"
#include "base/thread_name.hpp"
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

    // Declared before the io_context, so they outlive anything it destroys.
    Config config;
    ConnectionSet connections{config.limits};
    ServeContext ctx{config, connections, {}};
    std::unique_ptr<asio::ssl::context> tls;  // set when serving TLS

    // One event loop per I/O thread, each connection on one of them, taken in
    // turn: a connection's work never meets another thread's queue, and a
    // thread waits only for its own sockets. A loop has one thread, so its
    // handlers never overlap and a connection needs no strand of its own.
    std::vector<std::unique_ptr<asio::io_context>> loops = makeLoops(config.ioThreads);
    std::size_t nextLoop = 0;  // on acceptStrand
    asio::strand<asio::io_context::executor_type> acceptStrand{loops.front()->get_executor()};
    tcp::acceptor acceptor{acceptStrand};
    asio::steady_timer acceptPause{acceptStrand};
    asio::steady_timer refusalReport{acceptStrand};
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::optional<asio::thread_pool> pool;
    std::vector<std::thread> threads;
    std::atomic<std::uint64_t> refused[std::size(kRefusals)] = {};
    std::uint64_t refusedThisMinute[std::size(kRefusals)] = {};  // on acceptStrand
    bool reportArmed = false;                                    // on acceptStrand
    std::atomic<bool> stopping{false};
    std::string bound;  // the listening endpoint, for errors
    std::uint16_t port = 0;
    bool started = false;
    bool shut = false;

    static std::vector<std::unique_ptr<asio::io_context>> makeLoops(int threads);
    void dispatch(Request req, Responder w);
    asio::awaitable<void> acceptLoop();
    void refuse(Refusal why);
    void reportRefusals();
};

std::vector<std::unique_ptr<asio::io_context>> HttpServer::State::makeLoops(int threads) {
    std::vector<std::unique_ptr<asio::io_context>> loops;
    for (int i = 0; i < std::max(threads, 1); ++i) loops.push_back(std::make_unique<asio::io_context>(1));
    return loops;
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

asio::awaitable<void> HttpServer::State::acceptLoop() {
    auto backoff = kFirstBackoff;
    for (;;) {
        auto& loop = *loops[nextLoop];
        nextLoop = (nextLoop + 1) % loops.size();
        auto [ec, sock] = co_await acceptor.async_accept(loop.get_executor(), kAwait);
        if (stopping.load(std::memory_order_acquire)) co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            if (temporary(ec)) {
                base::logf("http: accept error: {}; retrying in {}ms", causeText(ec), backoff.count());
                acceptPause.expires_after(backoff);
                co_await acceptPause.async_wait(kAwait);
                backoff = std::min(backoff * 2, kMaxBackoff);
                continue;
            }
            Error err(fmt::format("accept tcp {}: {}", bound, causeText(ec)));
            if (config.OnServeError) {
                config.OnServeError(err);
            } else {
                base::logf("http: {}", err.message());
            }
            co_return;
        }
        backoff = kFirstBackoff;
        boost::system::error_code pec;
        const auto peer = sock.remote_endpoint(pec);
        if (pec) continue;  // gone before it was served
        if (const Refusal why = connections.Admit(PlainAddress(peer.address())); why != Refusal::kNone) {
            refuse(why);
            continue;  // the socket closes as it goes out of scope
        }
        boost::system::error_code ignored;
        sock.set_option(tcp::no_delay(true), ignored);
        if (tls) {
            ServeTls(std::move(sock), *tls, ctx);
        } else {
            ServeHttp1(std::move(sock), ctx);
        }
    }
}

// On acceptStrand. The first refusal of a minute starts it; its end reports.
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
    auto local = s.acceptor.local_endpoint(ec);
    if (ec) return failed("getsockname");
    s.port = local.port();
    s.bound = endpointText(local);

    s.pool.emplace(static_cast<std::size_t>(s.config.workers > 0 ? s.config.workers : 4));
    for (auto& loop : s.loops) s.work.push_back(asio::make_work_guard(*loop));
    asio::co_spawn(s.acceptStrand, s.acceptLoop(), asio::detached);
    for (auto& loop : s.loops) {
        s.threads.emplace_back([&io = *loop] {
            base::setThreadName("http-io");
            io.run();
        });
    }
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
    asio::post(s.acceptStrand, [&s] {
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
        s.acceptPause.cancel();
        s.refusalReport.cancel();
        s.reportRefusals();
    });
    s.connections.DrainAll();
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
