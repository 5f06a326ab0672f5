#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_server.hpp"
#include "net/http_test_util.hpp"
#include "net/pem_certificates.hpp"
#include "testing/curl_fetch.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls_certificate.hpp"

namespace wardlet::net {
namespace {

using namespace test;
using testing::Fetch;
using testing::FetchRequest;
using testing::FetchResult;

// A certificate pair on disk and the server config that presents it.
struct TlsFixture {
    testing::TempDir dir;
    std::string cert = (dir / "cert.pem").string();
    std::string key = (dir / "key.pem").string();
    std::string ca = (dir / "ca.pem").string();  // what the client trusts

    TlsFixture() { install(testing::MakeTestCertificate()); }

    void install(const testing::TestCertificate& c) {
        testing::writeFile(cert, c.certPem, 0644);
        testing::writeFile(key, c.keyPem, 0600);
        testing::writeFile(ca, c.certPem, 0644);
    }

    HttpServer::Config config(HttpServer::Handler h) const {
        auto c = testConfig(std::move(h));
        c.tls = TlsConfig{.certificates = std::make_shared<PemCertificateSource>(cert, key)};
        return c;
    }

    FetchRequest request(const HttpServer& srv, std::string path, bool h2) const {
        return FetchRequest{.url = "https://127.0.0.1:" + std::to_string(srv.Port()) + path,
                            .http2 = h2,
                            .caFile = ca};
    }
};

// Answers with what it was asked, so both protocols can be compared field by field.
void echo(Request r, Responder w) {
    Response res;
    res.headers.Add("X-Method", r.method);
    res.headers.Add("X-Path", r.path);
    res.headers.Add("X-Query", r.query);
    res.headers.Add("X-Peer", r.peerAddress.to_string());
    res.headers.Add("X-Host", std::string(r.headers.Get("Host")));
    res.headers.Add("X-Probe", std::string(r.headers.Get("X-Probe")));
    res.headers.Add("Connection", "keep-alive");  // the server's own business; dropped on HTTP/2
    res.body = r.body;
    w.Respond(std::move(res));
}

struct Protocol {
    const char* name;
    bool h2;
    long version;
};
const Protocol kProtocols[] = {{"http/1.1", false, 11}, {"h2", true, 20}};

TEST(HttpTls, BothProtocolsCarryTheSameRequestAndAnswer) {
    TlsFixture tls;
    auto srv = startServer(tls.config(echo));
    for (const auto& p : kProtocols) {
        SCOPED_TRACE(p.name);
        auto req = tls.request(*srv, "/a/b?x=1&y=2", p.h2);
        req.method = "PUT";
        req.body = std::string(3000, 'z');
        req.headers = {"X-Probe: yes", "Content-Type: text/plain"};
        FetchResult r = Fetch(req);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.httpVersion, p.version);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers["x-method"], "PUT");
        EXPECT_EQ(r.headers["x-path"], "/a/b");
        EXPECT_EQ(r.headers["x-query"], "x=1&y=2");
        EXPECT_EQ(r.headers["x-peer"], "127.0.0.1");
        EXPECT_EQ(r.headers["x-host"], "127.0.0.1:" + std::to_string(srv->Port()));
        EXPECT_EQ(r.headers["x-probe"], "yes");
        EXPECT_EQ(r.headers["content-length"], "3000");
        EXPECT_EQ(r.body, req.body);
    }
}

TEST(HttpTls, LimitsApplyToEachStream) {
    TlsFixture tls;
    auto cfg = tls.config(echo);
    cfg.maxHeaderBytes = 2048;
    cfg.bodyLimit = [](const Request& head) {
        return head.path == "/small" ? BodyLimit{10, PlainError(400, "too big here")}
                                     : BodyLimit{1000, {}};
    };
    auto srv = startServer(std::move(cfg));
    struct Row {
        const char* name;
        std::string path;
        std::string body;
        std::vector<std::string> headers;
        int status;
        std::string text;
    };
    const Row rows[] = {
        {"within the limit", "/", std::string(1000, 'a'), {}, 200, std::string(1000, 'a')},
        {"over the default limit",
         "/",
         std::string(1001, 'a'),
         {},
         413,
         "request body too large\n"},
        {"over the route's limit", "/small", std::string(11, 'a'), {}, 400, "too big here\n"},
        {"header fields too large",
         "/",
         "",
         {"X-Big: " + std::string(4000, 'h')},
         431,
         "request header fields too large\n"},
    };
    for (const auto& p : kProtocols) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(p.name) + ": " + r.name);
            auto req = tls.request(*srv, r.path, p.h2);
            if (!r.body.empty()) req.method = "POST";
            req.body = r.body;
            req.headers = r.headers;
            FetchResult got = Fetch(req);
            ASSERT_EQ(got.error, "");
            EXPECT_EQ(got.status, r.status);
            EXPECT_EQ(got.body, r.text);
        }
    }
}

TEST(HttpTls, StreamedAnswersFlowOverHttp2) {
    TlsFixture tls;
    auto srv = startServer(tls.config([](Request, Responder w) {
        auto sink = w.Stream(200, Headers{{"Content-Type", "text/event-stream"}});
        std::thread([sink] {
            for (int i = 0; i < 5; ++i) sink->Write("data: " + std::to_string(i) + "\n\n");
            sink->Close();
        }).detach();
    }));
    for (const auto& p : kProtocols) {
        SCOPED_TRACE(p.name);
        FetchResult r = Fetch(tls.request(*srv, "/events", p.h2));
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.httpVersion, p.version);
        EXPECT_EQ(r.headers["content-type"], "text/event-stream");
        EXPECT_EQ(r.body, "data: 0\n\ndata: 1\n\ndata: 2\n\ndata: 3\n\ndata: 4\n\n");
    }
}

TEST(HttpTls, ReplacedFilesTakeEffectAtTheNextHandshake) {
    TlsFixture tls;
    auto srv = startServer(tls.config(answering("ok")));
    const std::string firstCA = tls.dir / "first-ca.pem";
    testing::writeFile(firstCA, testing::readFile(tls.ca), 0644);
    auto fetchTrusting = [&](const std::string& ca) {
        auto req = tls.request(*srv, "/", true);
        req.caFile = ca;
        return Fetch(req);
    };
    ASSERT_EQ(fetchTrusting(firstCA).status, 200);

    tls.install(testing::MakeTestCertificate("second"));
    EXPECT_NE(fetchTrusting(firstCA).error, "") << "the old certificate is still presented";
    EXPECT_EQ(fetchTrusting(tls.ca).status, 200);

    // A broken replacement fails handshakes, with one log line, and the old
    // pair is not used in its place.
    ::testing::internal::CaptureStderr();
    testing::writeFile(tls.key, "not a key", 0600);
    EXPECT_NE(fetchTrusting(tls.ca).error, "");
    EXPECT_NE(fetchTrusting(tls.ca).error, "");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("no private key"), std::string::npos) << log;
    EXPECT_EQ(log.find("tls: certificate"), log.rfind("tls: certificate"))
        << "logged more than once:\n"
        << log;

    tls.install(testing::MakeTestCertificate("third"));
    EXPECT_EQ(fetchTrusting(tls.ca).status, 200);
}

// The stream is reset (HTTP/1.1 closes the connection: see the quiet connections).
TEST(HttpTls, AStalledHttp2BodyIsCutByTheBodyTimeout) {
    TlsFixture tls;
    std::atomic<int> calls{0};
    auto cfg = tls.config([&](Request r, Responder w) {
        ++calls;
        echo(std::move(r), std::move(w));
    });
    cfg.bodyTimeout = 200ms;
    auto srv = startServer(std::move(cfg));
    auto req = tls.request(*srv, "/", true);
    req.body = "0123456789";
    req.stallBody = true;
    const auto start = std::chrono::steady_clock::now();
    FetchResult r = Fetch(req);
    EXPECT_NE(r.error, "") << "answered " << r.status;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s)
        << "cut by the client's guard, not the server";
    EXPECT_EQ(calls.load(), 0);
}

// A TLS connection that offers one protocol, sends a few bytes and then says
// nothing; it keeps the last session ticket it was given, and may offer one
// to resume.
class QuietTlsClient {
  public:
    QuietTlsClient(std::uint16_t port, std::string_view protocol, std::string_view bytes,
                   SSL_SESSION* resume = nullptr) {
        // The server may close first (its time-outs are what these tests
        // check): a write after that fails with EPIPE instead of ending the
        // test process.
        ::signal(SIGPIPE, SIG_IGN);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        timeval tv{static_cast<time_t>(kGuard.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx_, [](SSL* ssl, SSL_SESSION* session) {
            auto* self = static_cast<QuietTlsClient*>(SSL_get_app_data(ssl));
            ++self->tickets_;
            if (self->session_) SSL_SESSION_free(self->session_);
            self->session_ = session;
            return 1;  // kept
        });
        ssl_ = SSL_new(ctx_);
        SSL_set_app_data(ssl_, this);
        if (resume) SSL_set_session(ssl_, resume);
        std::string alpn(1, static_cast<char>(protocol.size()));
        alpn += protocol;
        SSL_set_alpn_protos(ssl_, reinterpret_cast<const unsigned char*>(alpn.data()),
                            static_cast<unsigned>(alpn.size()));
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1) return;
        const unsigned char* proto = nullptr;
        unsigned len = 0;
        SSL_get0_alpn_selected(ssl_, &proto, &len);
        agreed_ = std::string(reinterpret_cast<const char*>(proto), len);
        send(bytes);
    }
    ~QuietTlsClient() {
        if (session_) SSL_SESSION_free(session_);
        if (ssl_) SSL_free(ssl_);
        if (ctx_) SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
    }

    const std::string& agreed() const { return agreed_; }
    // Session tickets received so far, and the last one (owned by this client).
    int tickets() const { return tickets_; }
    SSL_SESSION* session() const { return session_; }
    bool resumed() const { return ssl_ && SSL_session_reused(ssl_) == 1; }
    std::string cipher() const {
        return ssl_ ? SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_)) : "";
    }

    void send(std::string_view bytes) {
        SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    }

    enum class End { kTimedOut, kCloseNotify, kDropped };
    // What arrives next; empty once the connection ended or the guard passed.
    std::string readSome() {
        char buf[16384];
        const int n = SSL_read(ssl_, buf, sizeof buf);
        if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
        const int err = SSL_get_error(ssl_, n);
        if (err == SSL_ERROR_ZERO_RETURN) {
            end_ = End::kCloseNotify;
        } else if (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            end_ = End::kTimedOut;
        } else {
            end_ = End::kDropped;
        }
        return "";
    }
    // Reads until the server closes the connection, or the guard passes.
    End readToEnd() {
        while (!readSome().empty()) {
        }
        return end_;
    }
    // A close without close_notify counts: the time-outs drop the connection
    // as it is.
    bool closedByServer() { return readToEnd() != End::kTimedOut; }

  private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string agreed_;
    End end_ = End::kTimedOut;
    int tickets_ = 0;
    SSL_SESSION* session_ = nullptr;
};

// The client preface and an empty SETTINGS frame.
constexpr std::string_view kH2Preface("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\0\x04\0\0\0\0\0", 33);
// HEADERS of stream 1, ending it: GET https "/" from the static table.
constexpr std::string_view kH2Get("\0\0\x03\x01\x05\0\0\0\x01\x82\x87\x84", 12);

TEST(HttpTls, QuietConnectionsAreClosedByTheirTimeOut) {
    struct Row {
        const char* name;
        std::string_view protocol;
        std::string bytes;
        int calls;  // requests the handler saw
    };
    const Row rows[] = {
        {"h2 without a request", "h2", std::string(kH2Preface)},
        {"h2 idle after a request", "h2", std::string(kH2Preface) + std::string(kH2Get)},
        {"http/1.1 without a request", "http/1.1", ""},
        {"http/1.1 body never sent", "http/1.1",
         "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n01"},
    };
    TlsFixture tls;
    std::atomic<int> calls{0};
    auto cfg = tls.config([&](Request, Responder w) {
        ++calls;
        w.Respond(Response{.body = "ok"});
    });
    cfg.headerTimeout = 200ms;
    cfg.bodyTimeout = 200ms;
    cfg.idleTimeout = 200ms;
    auto srv = startServer(std::move(cfg));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        calls = 0;
        QuietTlsClient c(srv->Port(), r.protocol, r.bytes);
        ASSERT_EQ(c.agreed(), r.protocol);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.closedByServer());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(calls.load(), r.calls);
    }
}

// An orderly end of a TLS connection carries the server's close_notify, so the
// peer can tell it from a cut (and a truncated answer from a whole one).
TEST(HttpTls, OrderlyClosesSendCloseNotify) {
    struct Row {
        const char* name;
        std::string_view protocol;
        std::string bytes;
        bool shutdown;  // the server shuts down with the connection open
    };
    const Row rows[] = {
        {"http/1.1 answer with Connection: close", "http/1.1",
         "GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", false},
        {"http/1.1 idle at shutdown", "http/1.1", "GET / HTTP/1.1\r\nHost: t\r\n\r\n", true},
        {"h2 at shutdown", "h2", std::string(kH2Preface) + std::string(kH2Get), true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TlsFixture tls;
        auto srv = startServer(tls.config(answering("ok")));
        QuietTlsClient c(srv->Port(), r.protocol, r.bytes);
        ASSERT_EQ(c.agreed(), r.protocol);
        if (!r.bytes.empty()) {
            ASSERT_NE(c.readSome(), "") << "no answer";
        }
        std::thread stopper([&] {
            if (r.shutdown) srv->Shutdown(3s);
        });
        EXPECT_EQ(c.readToEnd(), QuietTlsClient::End::kCloseNotify);
        stopper.join();
    }
}

// A client that ends its HTTP/2 session itself (GOAWAY once its streams are
// done) waits for nothing more: the server closes at once, without a
// close_notify that would only cost a write before the connection's place
// comes free.
TEST(HttpTls, APeerEndingItsHttp2SessionIsClosedAtOnce) {
    // GOAWAY: no stream of the server's processed, NO_ERROR.
    constexpr std::string_view kGoaway("\0\0\x08\x07\0\0\0\0\0\0\0\0\0\0\0\0\0", 17);
    TlsFixture tls;
    auto srv = startServer(tls.config(answering("ok")));
    QuietTlsClient c(srv->Port(), "h2", std::string(kH2Preface) + std::string(kH2Get));
    ASSERT_EQ(c.agreed(), "h2");
    ASSERT_NE(c.readSome(), "") << "no answer";
    c.send(kGoaway);
    EXPECT_EQ(c.readToEnd(), QuietTlsClient::End::kDropped);
}

// One ticket after a full handshake (each costs the server an encryption and
// a record while a client uses one at a time; HTTP/2 sends it with its first
// frames), and the next connection resumes with it.
TEST(HttpTls, OneSessionTicketResumesTheNextConnection) {
    struct Row {
        const char* protocol;
        std::string bytes;
    };
    const Row rows[] = {
        {"http/1.1", "GET / HTTP/1.1\r\nHost: t\r\n\r\n"},
        {"h2", std::string(kH2Preface) + std::string(kH2Get)},
    };
    TlsFixture tls;
    auto srv = startServer(tls.config(answering("ok")));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.protocol);
        QuietTlsClient first(srv->Port(), r.protocol, r.bytes);
        ASSERT_EQ(first.agreed(), r.protocol);
        ASSERT_NE(first.readSome(), "") << "no answer";
        EXPECT_FALSE(first.resumed());
        EXPECT_EQ(first.tickets(), 1);
        ASSERT_NE(first.session(), nullptr);

        QuietTlsClient second(srv->Port(), r.protocol, r.bytes, first.session());
        ASSERT_EQ(second.agreed(), r.protocol);
        EXPECT_TRUE(second.resumed());
        EXPECT_NE(second.readSome(), "") << "no answer";
    }
}

// The client's first choice is AES-256 with SHA-384 (OpenSSL's order); the
// server's, AES-128 with SHA-256, whose key schedule costs less, wins.
TEST(HttpTls, Tls13PrefersAes128WithSha256) {
    TlsFixture tls;
    auto srv = startServer(tls.config(answering("ok")));
    QuietTlsClient c(srv->Port(), "h2", std::string(kH2Preface) + std::string(kH2Get));
    ASSERT_EQ(c.agreed(), "h2");
    EXPECT_EQ(c.cipher(), "TLS_AES_128_GCM_SHA256");
    EXPECT_NE(c.readSome(), "") << "no answer";
}

// HEADERS of a GET of "/" on the stream, ending it, with an authority.
std::string h2GetOn(std::uint32_t stream) {
    std::string f("\0\0\x06\x01\x05", 5);
    for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>((stream >> shift) & 0xFF);
    return f + std::string("\x82\x87\x84\x01\x01t", 6);
}

struct H2Frame {
    std::uint8_t type = 0;
    std::uint32_t stream = 0;
    std::string payload;
};

// Frames as they arrive, after the server's preface.
class H2Reader {
  public:
    explicit H2Reader(QuietTlsClient& c) : c_(c) {}
    std::optional<H2Frame> next() {
        while (buf_.size() < 9 || buf_.size() < 9 + length()) {
            std::string more = c_.readSome();
            if (more.empty()) return std::nullopt;
            buf_ += more;
        }
        H2Frame f;
        f.type = static_cast<std::uint8_t>(buf_[3]);
        for (int i = 5; i < 9; ++i) f.stream = (f.stream << 8) | static_cast<std::uint8_t>(buf_[i]);
        f.stream &= 0x7FFFFFFF;
        f.payload = buf_.substr(9, length());
        buf_.erase(0, 9 + length());
        return f;
    }

  private:
    std::size_t length() const {
        auto b = [&](int i) {
            return static_cast<std::size_t>(static_cast<std::uint8_t>(buf_[i]));
        };
        return b(0) << 16 | b(1) << 8 | b(2);
    }
    QuietTlsClient& c_;
    std::string buf_;
};

// A client that gives the server no flow-control window and asks for one
// answer: the answer's bytes cannot move, and the connection is closed at the
// write time-out, although its socket is read.
TEST(HttpTls, AnAnswerHeldByAZeroWindowClosesTheConnection) {
    TlsFixture tls;
    auto cfg = tls.config(answering("held"));
    cfg.writeTimeout = 200ms;
    auto srv = startServer(std::move(cfg));
    // The preface with SETTINGS_INITIAL_WINDOW_SIZE 0.
    const std::string preface = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 24) +
                                std::string("\0\0\x06\x04\0\0\0\0\0\0\x04\0\0\0\0", 15);
    QuietTlsClient c(srv->Port(), "h2", preface + h2GetOn(1));
    ASSERT_EQ(c.agreed(), "h2");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.closedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A client that opens more streams than the 100 the server allows, before it
// has seen the server's SETTINGS: the one over is reset with REFUSED_STREAM (so
// the client may send it again), the others are served on the same connection.
TEST(HttpTls, AStreamOverTheLimitIsRefused) {
    constexpr int kLimit = 100;
    constexpr std::uint8_t kHeaders = 0x1, kRstStream = 0x3;
    constexpr std::uint32_t kRefusedStream = 0x7;
    TlsFixture tls;
    std::mutex mu;
    std::condition_variable arrived;
    std::vector<Responder> held;
    auto srv = startServer(tls.config([&](Request, Responder w) {
        std::lock_guard lock(mu);
        held.push_back(std::move(w));
        arrived.notify_all();
    }));
    std::string burst(kH2Preface);
    for (int i = 0; i <= kLimit; ++i) burst += h2GetOn(static_cast<std::uint32_t>(2 * i + 1));
    QuietTlsClient c(srv->Port(), "h2", burst);
    ASSERT_EQ(c.agreed(), "h2");
    H2Reader frames(c);

    std::optional<H2Frame> reset;
    while (!reset) {
        auto f = frames.next();
        ASSERT_TRUE(f) << "no RST_STREAM";
        if (f->type == kRstStream) reset = f;
    }
    EXPECT_EQ(reset->stream, static_cast<std::uint32_t>(2 * kLimit + 1)) << "the last one opened";
    ASSERT_EQ(reset->payload.size(), 4u);
    EXPECT_EQ(static_cast<std::uint8_t>(reset->payload[3]), kRefusedStream);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(arrived.wait_for(lock, kGuard, [&] { return held.size() == kLimit; }));
        for (auto& w : held) w.Respond(Response{.body = "ok"});
        held.clear();
    }
    int answered = 0;
    while (answered < kLimit) {
        auto f = frames.next();
        ASSERT_TRUE(f) << "answered " << answered;
        if (f->type == kHeaders) ++answered;
        EXPECT_NE(f->type, kRstStream) << "stream " << f->stream;
    }
}

// A frame header: length, type, flags, stream.
std::string h2Frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
    std::string f;
    for (int shift = 16; shift >= 0; shift -= 8) f += static_cast<char>((payload.size() >> shift) & 0xFF);
    f += static_cast<char>(type);
    f += static_cast<char>(flags);
    for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>((stream >> shift) & 0xFF);
    return f + std::string(payload);
}

// Floods are abuse, and the server says so: GOAWAY with ENHANCE_YOUR_CALM,
// both when nghttp2 would have answered INTERNAL_ERROR (rapid resets) and when
// it gives up without a word (a header block that never ends).
TEST(HttpTls, Http2FloodsAreAnsweredWithEnhanceYourCalm) {
    constexpr std::uint8_t kGoAway = 0x7, kRstStream = 0x3, kHeaders = 0x1, kContinuation = 0x9, kSettings = 0x4;
    constexpr std::uint8_t kEndStream = 0x1;
    constexpr std::uint8_t kEnhanceYourCalm = 0xb;
    std::string resets(kH2Preface);
    for (std::uint32_t i = 0; i < 1100; ++i) {
        resets += h2GetOn(2 * i + 1);
        resets += h2Frame(kRstStream, 0, 2 * i + 1, std::string("\0\0\0\x08", 4));  // CANCEL
    }
    std::string continuations(kH2Preface);
    continuations += h2Frame(kHeaders, kEndStream, 1, "\x82\x87");  // no END_HEADERS
    for (int i = 0; i < 20; ++i) continuations += h2Frame(kContinuation, 0, 1, "\x84");
    struct Row {
        const char* name;
        std::string bytes;
    };
    const Row rows[] = {{"rapid resets", resets}, {"continuation flood", continuations}};
    TlsFixture tls;
    auto srv = startServer(tls.config(answering("ok")));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QuietTlsClient c(srv->Port(), "h2", r.bytes);
        ASSERT_EQ(c.agreed(), "h2");
        H2Reader frames(c);
        // The server's preface still comes first, though the flood came
        // before anything was sent.
        auto first = frames.next();
        ASSERT_TRUE(first) << "closed without a frame";
        EXPECT_EQ(first->type, kSettings);
        std::optional<H2Frame> goaway;
        while (!goaway) {
            auto f = frames.next();
            ASSERT_TRUE(f) << "closed without GOAWAY";
            if (f->type == kGoAway) goaway = f;
        }
        ASSERT_EQ(goaway->payload.size(), 8u);
        EXPECT_EQ(static_cast<std::uint8_t>(goaway->payload[7]), kEnhanceYourCalm);
        EXPECT_TRUE(c.closedByServer());
    }
}

TEST(HttpTls, ShutdownLetsOpenHttp2StreamsFinish) {
    TlsFixture tls;
    constexpr int kStreams = 5;
    std::mutex mu;
    std::condition_variable arrived;
    std::vector<Responder> waiting;
    auto srv = startServer(tls.config([&](Request, Responder w) {
        std::lock_guard lock(mu);
        waiting.push_back(std::move(w));
        arrived.notify_all();
    }));
    std::vector<FetchRequest> reqs(kStreams, tls.request(*srv, "/slow", true));
    std::vector<FetchResult> results;
    std::thread client([&] { results = testing::FetchMultiplexed(reqs); });
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(arrived.wait_for(lock, kGuard, [&] { return waiting.size() == kStreams; }));
    }
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] { srv->Shutdown(3s); });
    {
        std::lock_guard lock(mu);
        for (auto& w : waiting) w.Respond(Response{.body = "late but whole"});
        waiting.clear();
    }
    stopper.join();
    client.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_EQ(results.size(), static_cast<std::size_t>(kStreams));
    for (const auto& r : results) {
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.httpVersion, 20);
        EXPECT_EQ(r.body, "late but whole");
    }
}

}  // namespace
}  // namespace wardlet::net
