#include "net/tls_accept.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string_view>

#include "net/peer_address.hpp"
#include "net/tls_stream.hpp"

namespace wardlet::net {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// A peer that does not read its socket cannot hold the connection longer.
constexpr std::chrono::milliseconds kCloseNotifyLimit{500};

struct FreeSsl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// A connection in its handshake: there is no request to finish, so draining
// closes it as closing does.
//
// The handshake runs on the engine over the socket itself, not through the
// stream: each step reads and writes what it can without waiting, so what is
// there is answered in the turn it is found in, and only a read or write that
// would block waits for the socket. The stream's own handshake posts each
// step's completion behind everything the loop has queued first, the flight's
// write among them, a turn before the client's Finished is even read. The
// flight leaves in one write.
class Handshake final : public Connection, public std::enable_shared_from_this<Handshake> {
  public:
    Handshake(tcp::socket socket, asio::ip::address peer, asio::ssl::context& tls)
        : Connection(peer, LoopOf(socket.get_executor())),
          ex_(socket.get_executor()),
          socket_(std::move(socket)),
          deadline_(ex_),
          ssl_(SSL_new(tls.native_handle())) {}

    const asio::any_io_executor& executor() const { return ex_; }

    void Drain() override { Close(); }
    void Close() override {
        asio::post(ex_, [self = shared_from_this()] {
            self->closed_ = true;
            if (!self->handedOver_) self->socket_.close();
        });
    }

    asio::awaitable<void> Run(asio::ip::address peerIP, std::uint16_t peerPort, ServeContext& ctx) {
        auto self = shared_from_this();
        if (ctx.config.headerTimeout.count() > 0) {
            deadline_.expires_after(ctx.config.headerTimeout);
            deadline_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
                auto alive = weak.lock();
                if (!ec && alive && !alive->handedOver_) alive->socket_.close();
            });
        }
        const bool ok = co_await handshake();
        deadline_.cancel();
        const unsigned char* proto = nullptr;
        unsigned int len = 0;
        if (ok) SSL_get0_alpn_selected(ssl_.get(), &proto, &len);
        const std::string_view agreed(reinterpret_cast<const char*>(proto), len);
        // A TLS-ALPN-01 validation is over once the handshake is (RFC 8737).
        if (!ok || closed_ || agreed == "acme-tls/1") {
            socket_.close();
        } else {
            // The session joins the set before the handshake leaves it, so a
            // shutdown never sees the connection missing in between.
            handedOver_ = true;
            // The stream takes the engine over, with its own buffers in
            // place of the socket.
            out_ = nullptr;  // the stream's engine frees it with the rest of the handshake's I/O
            TlsStream stream(boost::beast::tcp_stream(std::move(socket_)), ssl_.release());
            if (agreed == "h2") {
                ServeHttp2(std::move(stream), peerIP, peerPort, ctx);
            } else {
                ServeHttp1Tls(std::move(stream), peerIP, peerPort, ctx);
            }
        }
        ctx.connections.Remove(this);
    }

  private:
    // True once the handshake is done; false when it failed, the socket
    // closed or the time ran out.
    asio::awaitable<bool> handshake() {
        boost::system::error_code ec;
        // It stays so: an HTTP/2 session also reads what is there without
        // waiting (http2_session.cpp); asynchronous I/O does not mind.
        socket_.non_blocking(true, ec);
        if (ec || !ssl_) co_return false;
        // The engine reads the socket itself and writes into memory, which
        // is sent from here: a write to a socket the peer has closed then
        // fails instead of raising SIGPIPE.
        BIO* in = BIO_new_socket(socket_.native_handle(), BIO_NOCLOSE);
        out_ = BIO_new(BIO_s_mem());
        if (!in || !out_) {
            BIO_free(in);
            BIO_free(out_);
            out_ = nullptr;
            co_return false;
        }
        SSL_set_bio(ssl_.get(), in, out_);
        SSL_set_accept_state(ssl_.get());
        // Each read takes what is there rather than one record's header and
        // then its body; what it takes past the handshake stays in the
        // engine's buffer, which the stream reads first.
        SSL_set_read_ahead(ssl_.get(), 1);
        for (;;) {
            // The queue is this thread's: what an earlier connection left in
            // it would read as this handshake's failure.
            ERR_clear_error();
            const int r = SSL_do_handshake(ssl_.get());
            const bool done = r == 1;
            const bool wantsInput = !done && SSL_get_error(ssl_.get(), r) == SSL_ERROR_WANT_READ;
            if (!done) ERR_clear_error();
            // What the engine wrote goes first: its flight, or the alert
            // that ends a failed handshake (without waiting for that).
            if (!co_await send(done || wantsInput)) co_return false;
            if (done || !wantsInput) co_return done;
            auto [waited] = co_await socket_.async_wait(tcp::socket::wait_read, kAwait);
            if (waited || closed_ || !socket_.is_open()) co_return false;
        }
    }

    // Sends what the engine has written, waiting while the socket would
    // block when `wait`; false when the socket failed or the time ran out.
    asio::awaitable<bool> send(bool wait) {
        char* data = nullptr;
        const long len = BIO_get_mem_data(out_, &data);
        std::size_t sent = 0;
        while (sent < static_cast<std::size_t>(len)) {
            boost::system::error_code ec;
            sent += socket_.send(asio::buffer(data + sent, static_cast<std::size_t>(len) - sent), 0, ec);
            if (ec == asio::error::would_block && wait) {
                auto [waited] = co_await socket_.async_wait(tcp::socket::wait_write, kAwait);
                if (waited || closed_ || !socket_.is_open()) co_return false;
            } else if (ec) {
                co_return false;
            }
        }
        (void)BIO_reset(out_);
        co_return true;
    }

    const asio::any_io_executor ex_;  // the loop's, kept apart from the socket that moves on
    tcp::socket socket_;
    asio::steady_timer deadline_;  // the header time-out
    std::unique_ptr<SSL, FreeSsl> ssl_;
    BIO* out_ = nullptr;  // the engine's, while it handshakes
    bool closed_ = false;
    bool handedOver_ = false;
};

}  // namespace

asio::awaitable<void> SendCloseNotify(TlsStream& stream) {
    // As if the peer's had come: SSL_shutdown then only writes ours.
    SSL_set_shutdown(stream.native_handle(),
                     SSL_get_shutdown(stream.native_handle()) | SSL_RECEIVED_SHUTDOWN);
    stream.next_layer().expires_after(kCloseNotifyLimit);
    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
    stream.next_layer().expires_never();
}

void ServeTls(tcp::socket socket, const tcp::endpoint& peer, asio::ssl::context& tls,
              ServeContext& ctx) {
    const auto peerIP = PlainAddress(peer.address());
    auto hs = std::make_shared<Handshake>(std::move(socket), peerIP, tls);
    ctx.connections.Add(hs, true);
    asio::co_spawn(hs->executor(), hs->Run(peerIP, peer.port(), ctx),
                   asio::detached);
}

}  // namespace wardlet::net
