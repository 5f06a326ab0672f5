#include "net/tls_accept.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <array>
#include <chrono>
#include <memory>
#include <string_view>

#include "net/peer_address.hpp"
#include "net/tls_stream.hpp"

namespace wardlet::net {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A peer that does not read its socket cannot hold the connection longer.
constexpr std::chrono::milliseconds kCloseNotifyLimit{500};

// A connection in its handshake: there is no request to finish, so draining
// closes it as closing does.
class Handshake final : public Connection, public std::enable_shared_from_this<Handshake> {
  public:
    Handshake(tcp::socket socket, asio::ip::address peer, asio::ssl::context& tls)
        : Connection(peer, LoopOf(socket.get_executor())),
          ex_(socket.get_executor()),
          stream_(boost::beast::tcp_stream(std::move(socket)), tls) {}

    const asio::any_io_executor& executor() const { return ex_; }

    void Drain() override { Close(); }
    void Close() override {
        asio::post(ex_, [self = shared_from_this()] {
            self->closed_ = true;
            if (!self->handedOver_) self->stream_.next_layer().close();
        });
    }

    asio::awaitable<void> Run(asio::ip::address peerIP, std::uint16_t peerPort, ServeContext& ctx) {
        auto self = shared_from_this();
        auto& tcpStream = stream_.next_layer();
        if (ctx.config.headerTimeout.count() > 0) tcpStream.expires_after(ctx.config.headerTimeout);
        auto [ec, used] = co_await stream_.async_handshake(asio::ssl::stream_base::server,
                                                           asio::buffer(hello_, takeHello()),
                                                           asio::as_tuple(asio::use_awaitable));
        tcpStream.expires_never();
        const unsigned char* proto = nullptr;
        unsigned int len = 0;
        if (!ec) SSL_get0_alpn_selected(stream_.native_handle(), &proto, &len);
        const std::string_view agreed(reinterpret_cast<const char*>(proto), len);
        // A TLS-ALPN-01 validation is over once the handshake is (RFC 8737).
        if (ec || closed_ || agreed == "acme-tls/1") {
            tcpStream.close();
        } else {
            // The session joins the set before the handshake leaves it, so a
            // shutdown never sees the connection missing in between.
            handedOver_ = true;
            if (agreed == "h2") {
                ServeHttp2(std::move(stream_), peerIP, peerPort, ctx);
            } else {
                ServeHttp1Tls(std::move(stream_), peerIP, peerPort, ctx);
            }
        }
        ctx.connections.Remove(this);
    }

  private:
    // The ClientHello is usually there by the time the loop takes the
    // connection: read it without waiting, so the handshake answers it in
    // this turn of the loop instead of after a read's completion, which waits
    // behind everything else the loop has queued. Its size, or 0 (none yet,
    // or an error, which the handshake's own read then meets).
    std::size_t takeHello() {
        auto& sock = stream_.next_layer().socket();
        boost::system::error_code ec;
        // It stays so: an HTTP/2 session also reads what is there without
        // waiting (http2_session.cpp); asynchronous I/O does not mind.
        sock.non_blocking(true, ec);
        if (ec) return 0;
        const std::size_t n = sock.read_some(asio::buffer(hello_), ec);
        return ec ? 0 : n;
    }

    const asio::any_io_executor ex_;  // the loop's, kept apart from the stream that moves on
    TlsStream stream_;
    std::array<char, 4096> hello_;  // what takeHello read: the handshake's first input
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
