#pragma once

// The HTTP server under the control API, the dashboard's files, DNS over HTTPS
// and the relay's control API. Routing is the caller's: one handler gets every
// request, whatever the protocol.
//
// Threading: sockets, parsing and writing run on `ioThreads` threads, each
// running an event loop of its own; a connection stays on one of them, so its
// handlers run one at a time on that thread. The loops take new connections
// themselves as they come free; one keeps a connection when no other serves
// fewer, else hands it to the one serving the fewest. A request is
// read whole (head and body, within the limits) on its connection; then the
// handler is called on one of `workers` threads of the server's pool, so it may
// do short blocking work (SQLite, reading a file) but never on an I/O thread. A
// handler that would wait long keeps its Responder and answers later from any
// thread instead. A stream's sink may be written from any thread until it ends.
// A connection carries one request at a time, so at most `limits.total`
// requests wait for a worker. With TLS, the handshake runs on the connection's
// loop within the header time-out, and the agreed protocol picks HTTP/2 or
// HTTP/1.1; an HTTP/2 connection carries up to 100 streams at once, each one
// request with the same limits and the same handler call. Start, Shutdown and the destructor belong to the
// owner's thread, never a handler or an I/O thread; OnServeError runs on an
// I/O thread. Shutdown returns only after every thread joined: a handler still
// running then is waited for.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "net/connection_limits.hpp"
#include "net/message.hpp"
#include "net/responder.hpp"
#include "net/tls.hpp"

namespace wardlet::net {

// How large one request's body may be.
struct BodyLimit {
    std::size_t maxBytes = 0;
    // Answered, before the body is read, when it is larger; empty: 413
    // "request body too large". The connection then closes.
    std::optional<Response> overLimit;
};

class HttpServer {
public:
    using Handler = std::function<void(Request, Responder)>;

    struct Config {
        std::string address;  // "host:port"; port 0 takes a free one (see Port); empty host: every address
        std::string name = "listener";  // in metrics and log lines: "api", "doh"
        Handler handler;
        int ioThreads = 1;
        int workers = 4;
        // Set: the handler is called on the connection's I/O thread instead, for
        // a handler that never blocks (it answers at once or hands the request
        // on); an answer given during the call goes out without a wake-up, and
        // work the handler continues on Responder::Executor stays on that thread.
        bool handlerOnIoThread = false;
        // Set: the requests it picks by their head are handled on the I/O
        // thread too (answers that are built at once, such as a liveness probe).
        std::function<bool(const Request&)> onIoThread;
        // Each time-out 0 means none.
        std::chrono::milliseconds headerTimeout{10'000};  // accept, or a request's first byte, to the end of its head
        std::chrono::milliseconds bodyTimeout{10'000};    // end of the head to the end of the body
        std::chrono::milliseconds idleTimeout{60'000};    // an answer sent to the next request's first byte
        // Bytes of an answer (an HTTP/2 stream's too) that do not move for
        // this long close the connection: a peer that stops reading cannot
        // hold it.
        std::chrono::milliseconds writeTimeout{10'000};
        // The socket send buffer of a connection carrying a streamed answer
        // over HTTP/1.1, so a peer that stops reading holds little memory.
        std::size_t streamSendBuffer = 64 * 1024;
        std::size_t maxHeaderBytes = 16 * 1024;           // a larger head: 431, then close
        std::size_t maxBodyBytes = 64 * 1024;             // the default body limit
        // The limit of one request, asked with its head (empty body); empty:
        // maxBodyBytes with the 413 answer for every request.
        std::function<BodyLimit(const Request&)> bodyLimit;
        // Connections over these are closed at accept and counted; the
        // refusals of each minute are logged once, at its end:
        // "http <name>: <n> connections refused in the last minute (<reasons>)".
        ConnectionLimits limits;
        // Set: every connection speaks TLS (HTTP/2 and HTTP/1.1 by ALPN).
        std::optional<TlsConfig> tls;
        // Accepting failed for good (not by Shutdown): called once with "accept
        // tcp <address>: <cause>"; open connections go on until Shutdown.
        std::function<void(const Error&)> OnServeError;
    };

    explicit HttpServer(Config config);
    // Shuts down without grace when still serving.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens and starts serving. Fails with "listen tcp <address>: <cause>",
    // e.g. "listen tcp 127.0.0.1:8553: bind: address already in use".
    Status Start();
    // The bound port, once started.
    std::uint16_t Port() const;

    // Stops accepting and closes connections waiting for a request; lets the
    // requests in progress (streams too) go on until `grace` has passed, with
    // "Connection: close" on their answers; then ends streams, closes every
    // connection and joins the threads. Later calls return at once.
    void Shutdown(std::chrono::milliseconds grace);

    // Connections closed at accept over the limits, for that reason.
    std::uint64_t RefusedConnections(Refusal why) const;
    std::size_t OpenConnections() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace wardlet::net
