/*
 * Drives a running HttpServer over raw TCP connections, so requests are written byte for byte and
 * answers are checked as a client gets them. The usual path is a handler put into testConfig,
 * startServer, a request sent through RawHttpConn, and an answer that the handler gives through
 * its Responder. Handlers run on the server's threads: what they share with the test is guarded by
 * a mutex or handed over by a promise, and is declared before the server, whose destructor joins
 * those threads. Where the load on the I/O threads matters, the tests poll OpenConnections after a
 * client closes, because the server notices the close later.
 */
#include "net/http_server.hpp"

#include <sys/socket.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>

#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/http_test_util.hpp"
#include "testing/raw_http.hpp"

namespace wardlet::net {
namespace {

using namespace test;
using testing::RawHttpConn;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(HttpServerTest, KeepAliveServesTwoRequestsOnOneConnection) {
    std::mutex mu;
    std::vector<Request> seen;
    auto srv = startServer(testConfig([&](Request r, Responder w) {
        // Built before r is moved into seen below. The header is asked for in a different case
        // than either request sends it, so the lookup has to ignore case.
        Response res{.status = 200, .body = r.method + " " + r.path + " ? " + r.query + " | " +
                                            std::string(r.headers.Get("x-TEST"))};
        res.headers.Add("X-Reply", "yes");
        {
            std::lock_guard lock(mu);
            seen.push_back(std::move(r));
        }
        w.Respond(std::move(res));
    }));
    RawHttpConn c(srv->Port());
    ASSERT_TRUE(c.send("GET /a%20b?x=1&y=%2F HTTP/1.1\r\nHost: t\r\nX-Test: one\r\n\r\n"));
    auto first = c.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // The path and the query keep their percent-encoding: %20 and %2F arrive as sent, and the
    // question mark belongs to neither part.
    EXPECT_EQ(first->body, "GET /a%20b ? x=1&y=%2F | one");
    EXPECT_EQ(first->headers["x-reply"], "yes");
    EXPECT_EQ(first->headers["content-length"], std::to_string(first->body.size()));

    ASSERT_TRUE(c.send("DELETE /second HTTP/1.1\r\nHost: t\r\nx-test: two\r\n\r\n"));
    auto second = c.read();
    ASSERT_TRUE(second);
    // Without a query the echo has two spaces after the question mark, one from each side of the
    // empty string.
    EXPECT_EQ(second->body, "DELETE /second ?  | two");

    // The handler fills seen on a worker thread, so reading it here takes the same lock.
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].peerAddress.to_string(), "127.0.0.1");
    EXPECT_NE(seen[0].peerPort, 0);
    EXPECT_EQ(seen[0].peerPort, seen[1].peerPort) << "one connection";
}

// How a request body is framed on the wire; the handler sees it whole.
struct BodyCase {
    const char* name;
    std::string request;
    bool interim;  // the client waits for "100 Continue" before sending the body
    // What the handler must echo. With interim set it is also what the client sends as the second
    // part; otherwise request already contains it.
    std::string body;
};

class BodyFraming : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyFraming, HandlerGetsWholeBody) {
    const auto& tc = GetParam();
    auto srv = startServer(testConfig([](Request r, Responder w) { w.Respond(Response{.body = r.body}); }));
    RawHttpConn c(srv->Port());
    if (tc.interim) {
        ASSERT_TRUE(c.send(tc.request));
        // Reads just the interim head. The final answer comes on the same connection after the
        // body and is read below like that of the other cases.
        auto cont = c.readHead();
        ASSERT_TRUE(cont);
        EXPECT_EQ(cont->status, 100);
        ASSERT_TRUE(c.send(tc.body));
    } else {
        ASSERT_TRUE(c.send(tc.request));
    }
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, tc.body);
}

// The chunked case splits the body into 5 bytes, "hello", and 6 bytes, " world"; the handler must
// get the same 11 bytes that the Content-Length case sends in one piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyFraming,
    ::testing::Values(
        BodyCase{"ContentLength", "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 11\r\n\r\nhello world", false,
                 "hello world"},
        BodyCase{"Chunked",
                 "POST /p HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                 false, "hello world"},
        BodyCase{"ExpectContinue", "POST /p HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n",
                 true, "data"}),
    [](const auto& info) { return info.param.name; });

// What the server makes of a handler's answer.
struct AnswerCase {
    const char* name;
    std::string request;
    HttpServer::Handler handler;
    int status;
    std::string body;
    std::string contentLength;  // "" when the header must be absent
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, ReachClientAsSent) {
    const auto& tc = GetParam();
    auto srv = startServer(testConfig(tc.handler));
    RawHttpConn c(srv->Port());
    ASSERT_TRUE(c.send(tc.request));
    // An answer to HEAD may state a length with no body after it, so read is told not to wait for
    // those bytes.
    auto r = c.read(tc.request.starts_with("HEAD"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status);
    EXPECT_EQ(r->body, tc.body);
    if (tc.contentLength.empty()) {
        EXPECT_FALSE(r->headers.contains("content-length"));
    } else {
        EXPECT_EQ(r->headers["content-length"], tc.contentLength);
    }
    // The connection stays usable after every kind of answer.
    ASSERT_TRUE(c.send(get("/again")));
    EXPECT_TRUE(c.read(tc.request.starts_with("HEAD")));
}

// A handler that drops its Responder and one that throws end the same way: the Responder is
// destroyed unanswered, which sends an empty 500. The 204 case expects neither a body nor a
// Content-Length, although the handler supplied a body.
INSTANTIATE_TEST_SUITE_P(
    Cases, Answers,
    ::testing::Values(
        AnswerCase{"Inline", get("/"), answering("ok"), 200, "ok", "2"},
        AnswerCase{"LaterFromAnotherThread", get("/"),
                   [](Request, Responder w) {
                       // The thread owns the Responder and answers whether or not the handler has
                       // already returned, so the request must not depend on the handler's call
                       // still running.
                       std::thread([w = std::move(w)]() mutable { w.Respond(Response{.status = 202, .body = "late"}); })
                           .detach();
                   },
                   202, "late", "4"},
        AnswerCase{"DroppedResponderIs500", get("/"), [](Request, Responder) {}, 500, "", "0"},
        AnswerCase{"ThrowingHandlerIs500", get("/"),
                   [](Request, Responder) -> void { throw std::runtime_error("boom"); }, 500, "", "0"},
        AnswerCase{"SecondAnswerIgnored", get("/"),
                   [](Request, Responder w) {
                       // The first Respond settles the request. A second answer on the wire would
                       // be taken by the client for the answer to its next request.
                       w.Respond(Response{.status = 201, .body = "first"});
                       w.Respond(Response{.status = 500, .body = "second"});
                   },
                   201, "first", "5"},
        AnswerCase{"HeadKeepsLengthDropsBody", "HEAD / HTTP/1.1\r\nHost: t\r\n\r\n", answering("twelve bytes"), 200,
                   "", "12"},
        AnswerCase{"NoContentHasNoBody", get("/"),
                   [](Request, Responder w) { w.Respond(Response{.status = 204, .body = "dropped"}); }, 204, "", ""},
        AnswerCase{"HandlerFramingReplaced", get("/"),
                   [](Request, Responder w) {
                       // The server states the real length, 3. If the 99 went out, the client
                       // would wait for 96 more bytes.
                       Response r{.body = "abc"};
                       r.headers.Add("Content-Length", "99");
                       w.Respond(std::move(r));
                   },
                   200, "abc", "3"}),
    [](const auto& info) { return info.param.name; });

TEST(HttpServerTest, HeaderValuesCannotStartNewHeaders) {
    auto srv = startServer(testConfig([](Request, Responder w) {
        Response r;
        r.headers.Add("X-Split", "a\r\nInjected: yes");
        w.Respond(std::move(r));
    }));
    RawHttpConn c(srv->Port());
    ASSERT_TRUE(c.send(get("/")));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->headers.contains("injected"));
    // CR and LF each become one space, hence the two spaces; the text after them stays part of the
    // value and starts no header line.
    EXPECT_EQ(r->headers["x-split"], "a  Injected: yes");
}

// Requests against the size limits; each refused one closes its connection.
struct LimitCase {
    const char* name;
    std::string request;
    int status;
    std::string body;
};

// The other parts of the head add 36 bytes to pad. So 16 * 1024 - 100 gives a head of 16320 bytes,
// under the limit of 16384, and 16 * 1024 gives 16420, over it.
std::string withHeaderBytes(std::size_t pad) {
    return "GET / HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(pad, 'p') + "\r\n\r\n";
}

std::string post(const std::string& path, std::size_t n) {
    return "POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" +
           std::string(n, 'b');
}

// The chunk size is written in hexadecimal: 65537 bytes are announced as "10001". n must be above
// 0, since a chunk of size 0 ends the body and what follows would be read as another request.
std::string chunkedPost(std::size_t n) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", n);
    return "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
           std::string(n, 'b') + "\r\n0\r\n\r\n";
}

// The padding comes after the last chunk, as a trailer field. The body stays 5 bytes whatever pad
// is, so a refusal can come only from the limit on header bytes.
std::string chunkedWithTrailer(std::size_t pad) {
    return "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Pad: " +
           std::string(pad, 'p') + "\r\n\r\n";
}

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, AnswerAsConfigured) {
    const auto& tc = GetParam();
    auto cfg = testConfig([](Request r, Responder w) { w.Respond(Response{.body = std::to_string(r.body.size())}); });
    // Picks the limit by path from the head alone, before the body is read. /big lets 204800 bytes
    // through where the other paths stop at 65536; /own refuses 101 bytes with its own 400 in
    // place of the usual 413.
    cfg.bodyLimit = [](const Request& head) {
        if (head.path == "/big") return BodyLimit{1 << 20, std::nullopt};
        if (head.path == "/own") return BodyLimit{100, PlainError(400, "bad body")};
        return BodyLimit{64 * 1024, std::nullopt};
    };
    auto srv = startServer(std::move(cfg));
    RawHttpConn c(srv->Port());
    ASSERT_TRUE(c.send(tc.request));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, tc.status);
    EXPECT_EQ(r->body, tc.body);
    // A refused request may leave unread bytes behind, and these could be mistaken for a next
    // request. So the answer must announce the close and the connection must then really end.
    if (tc.status != 200) {
        EXPECT_EQ(r->headers["connection"], "close");
        EXPECT_TRUE(c.readsClose());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Limits,
    ::testing::Values(LimitCase{"HeadUnderLimit", withHeaderBytes(16 * 1024 - 100), 200, "0"},
                      LimitCase{"HeadOverLimit", withHeaderBytes(16 * 1024), 431, "request header fields too large\n"},
                      LimitCase{"BodyAtLimit", post("/", 64 * 1024), 200, "65536"},
                      LimitCase{"BodyOverLimit", post("/", 64 * 1024 + 1), 413, "request body too large\n"},
                      LimitCase{"ChunkedBodyOverLimit", chunkedPost(64 * 1024 + 1), 413, "request body too large\n"},
                      LimitCase{"RouteWithLargerLimit", post("/big", 200 * 1024), 200, "204800"},
                      LimitCase{"RouteWithOwnAnswer", post("/own", 101), 400, "bad body\n"},
                      LimitCase{"Malformed", "GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400, "bad request\n"},
                      // Read as no body, the chunks would be taken for the next request.
                      LimitCase{"ChunkedThenAnotherCoding",
                                "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, identity\r\n\r\n"
                                "5\r\nhello\r\n0\r\n\r\n",
                                400, "bad request\n"},
                      LimitCase{"TrailersUnderLimit", chunkedWithTrailer(1024), 200, "5"},
                      LimitCase{"TrailersOverLimit", chunkedWithTrailer(32 * 1024), 431,
                                "request header fields too large\n"}),
    [](const auto& info) { return info.param.name; });

TEST(HttpServerTest, DefaultBodyLimitAppliesWithoutRouteLimits) {
    auto cfg = testConfig(answering("ok"));
    // The limit itself is still allowed: 10 bytes pass and 11 are refused. Each request has its
    // own connection, as a refusal closes the one it came on.
    cfg.maxBodyBytes = 10;
    auto srv = startServer(std::move(cfg));
    RawHttpConn ok(srv->Port());
    ASSERT_TRUE(ok.send(post("/", 10)));
    auto r = ok.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    RawHttpConn over(srv->Port());
    ASSERT_TRUE(over.send(post("/", 11)));
    r = over.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
}

// The requests the hook picks run on the I/O thread that read them, the rest
// on a worker; both answer alike.
TEST(HttpServerTest, PickedRequestsAreHandledOnTheIoThread) {
    auto threadName = [] {
        // Linux limits a thread name to 16 bytes, the ending zero included.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name);
    };
    auto cfg = testConfig([&](Request r, Responder w) {
        w.Respond(Response{.status = 200, .body = r.path + " " + threadName()});
    });
    cfg.onIoThread = [](const Request& head) { return head.path == "/inline"; };
    auto srv = startServer(std::move(cfg));
    struct Row {
        const char* path;
        bool onIo;
    };
    for (const Row& row : {Row{"/inline", true}, Row{"/pooled", false}, Row{"/inline", true}}) {
        SCOPED_TRACE(row.path);
        RawHttpConn c(srv->Port());
        ASSERT_TRUE(c.send(get(row.path)));
        auto r = c.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        // Compares in both directions: an /inline answer must carry the name the server gives its
        // I/O threads, and a /pooled one must not.
        EXPECT_EQ(r->body == std::string(row.path) + " http-io", row.onIo) << r->body;
        EXPECT_THAT(r->body, StartsWith(std::string(row.path) + " "));
    }
}

// A new connection goes to the I/O thread serving the fewest, not the next in
// turn: after the second of two connections closes, the third is served where
// the second was.
TEST(HttpServerTest, NewConnectionsGoToTheLeastLoadedIoThread) {
    auto cfg = testConfig([](Request, Responder w) {
        std::ostringstream id;
        id << std::this_thread::get_id();
        w.Respond(Response{.status = 200, .body = id.str()});
    });
    cfg.ioThreads = 2;
    // Handlers then run on the connection's own loop, so the thread id in the answer tells which
    // loop serves the connection.
    cfg.handlerOnIoThread = true;
    auto srv = startServer(std::move(cfg));
    auto threadOf = [](RawHttpConn& c) {
        EXPECT_TRUE(c.send(get("/")));
        auto r = c.read();
        return r ? r->body : std::string();
    };
    RawHttpConn first(srv->Port());
    const std::string one = threadOf(first);
    std::string two;
    {
        // The inner scope closes this connection at its end, which leaves its loop with none.
        RawHttpConn second(srv->Port());
        two = threadOf(second);
    }
    ASSERT_NE(one, two) << "two connections, two threads";
    const auto until = std::chrono::steady_clock::now() + kGuard;
    // The third client must wait until the server has counted the close. Before that both loops
    // serve one connection each, and whichever accepted the third would keep it.
    while (srv->OpenConnections() > 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(srv->OpenConnections(), 1u);
    RawHttpConn third(srv->Port());
    // Holds whichever loop accepts: the one serving first hands the new connection over, because
    // the other serves fewer.
    EXPECT_EQ(threadOf(third), two);
    EXPECT_EQ(threadOf(first), one) << "the first stays where it was";
}

// A loop busy with a request does not hold up a new connection that another
// loop, serving as many, is free to take: the free one takes it and serves it,
// every time.
TEST(HttpServerTest, AFreeLoopServesANewConnectionWhileAnEquallyLoadedOneIsBusy) {
    std::promise<void> blocking;
    auto blocked = blocking.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto cfg = testConfig([&, released](Request r, Responder w) {
        if (r.path == "/block") {
            // A promise can be set once, so a single request may go to /block.
            blocking.set_value();
            released.wait();
        }
        w.Respond(Response{.status = 200, .body = "ok"});
    });
    cfg.ioThreads = 2;
    cfg.handlerOnIoThread = true;
    auto srv = startServer(std::move(cfg));
    // Whatever ends the test, the busy loop is let go first.
    struct Releaser {
        std::promise<void>& p;
        // Being declared after srv, this runs before the server is destroyed. The server's
        // destructor joins the I/O threads and would wait forever for one still blocked in the
        // handler.
        ~Releaser() { p.set_value(); }
    } releaser{release};

    RawHttpConn busy(srv->Port());
    ASSERT_TRUE(busy.send(get("/block")));
    // From here on one loop is known to be stuck in the handler and can neither accept nor serve.
    ASSERT_EQ(blocked.wait_for(kGuard), std::future_status::ready);
    RawHttpConn other(srv->Port());
    ASSERT_TRUE(other.send(get("/")));
    ASSERT_TRUE(other.read()) << "the free loop serves the second connection";
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Each round needs one connection on each loop. With equal load the loop that accepts
        // keeps the connection, and only the free loop can accept.
        ASSERT_EQ(srv->OpenConnections(), 2u);
        {
            // A shorter time-out than in the other tests, since a connection left with the busy
            // loop would get no answer until the test ends.
            RawHttpConn next(srv->Port(), 2s);
            ASSERT_TRUE(next.send(get("/")));
            auto r = next.read();
            ASSERT_TRUE(r) << "one connection each: the new one waited for the busy loop";
            EXPECT_EQ(r->body, "ok");
        }
        // Without this wait the next round could start with the free loop counting two connections
        // and the busy one counting one. The newcomer would then be handed to the busy loop and go
        // unanswered.
        const auto until = std::chrono::steady_clock::now() + kGuard;
        while (srv->OpenConnections() > 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
    }
}

// Connections made at once, before and while the server takes its first
// ones, are all served: more than one batch of the backlog, none left waiting
// for a later connection to wake the accepting thread.
TEST(HttpServerTest, ABurstOfConnectionsIsServedWhole) {
    auto srv = startServer(testConfig(answering("ok")));
    constexpr int kBurst = 100;  // more than one batch, few of the ephemeral ports
    std::vector<std::unique_ptr<RawHttpConn>> conns;
    // All clients connect and send before the first answer is read, so many connections can be
    // waiting to be accepted at the same time.
    for (int i = 0; i < kBurst; ++i) {
        conns.push_back(std::make_unique<RawHttpConn>(srv->Port()));
        ASSERT_TRUE(conns.back()->send(get("/")));
    }
    for (int i = 0; i < kBurst; ++i) {
        SCOPED_TRACE(i);
        auto r = conns[i]->read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "ok");
    }
}

TEST(HttpServerTest, TakenPortFailsStartWithAddress) {
    // Stays alive to the end of the test and so keeps the port taken.
    auto first = startServer(testConfig(answering("ok")));
    const std::string addr = "127.0.0.1:" + std::to_string(first->Port());
    auto cfg = testConfig(answering("ok"));
    cfg.address = addr;
    HttpServer second(std::move(cfg));
    auto st = second.Start();
    ASSERT_FALSE(st);
    // The text is put together from the configured address, the step that failed and the system's
    // message with its first letter in lower case.
    EXPECT_EQ(st.error().message(), "listen tcp " + addr + ": bind: address already in use");
}

TEST(HttpServerTest, BadAddressFailsStart) {
    auto cfg = testConfig(answering("ok"));
    // The largest port is 65535, so Start fails while resolving the address, before it opens a
    // socket. Only the prefix is checked, because the cause is worded by the resolver.
    cfg.address = "127.0.0.1:70000";
    HttpServer srv(std::move(cfg));
    auto st = srv.Start();
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), StartsWith("listen tcp 127.0.0.1:70000: "));
}

// The listening descriptor of this process on `port`, found through /proc.
int listeningFd(std::uint16_t port) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (dirent* e = ::readdir(dir)) {
        // The entries "." and ".." turn into 0, which then has to pass the same checks as a real
        // descriptor.
        int fd = std::atoi(e->d_name);
        sockaddr_in sin{};
        socklen_t len = sizeof sin;
        int listening = 0;
        socklen_t olen = sizeof listening;
        // Descriptors that are not sockets drop out at getsockname. An accepted connection has the
        // same local port as the listener, so SO_ACCEPTCONN is needed to tell the two apart.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) == 0 && sin.sin_family == AF_INET &&
            ntohs(sin.sin_port) == port &&
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &olen) == 0 && listening) {
            // With several I/O threads each holds its own descriptor of the same listening socket,
            // so it does not matter which match is kept. Without a match the result stays -1.
            found = fd;
        }
    }
    ::closedir(dir);
    return found;
}

TEST(HttpServerTest, AcceptFailureIsReportedOnce) {
    std::promise<std::string> reported;
    auto future = reported.get_future();
    auto cfg = testConfig(answering("ok"));
    // Setting the promise a second time would throw on the I/O thread, so a repeated report would
    // not go unnoticed.
    cfg.OnServeError = [&](const Error& e) { reported.set_value(e.message()); };
    auto srv = startServer(std::move(cfg));
    // Opened and answered before the listener breaks, to show below that accepted connections do
    // not depend on it.
    RawHttpConn open(srv->Port());
    ASSERT_TRUE(open.send(get("/")));
    ASSERT_TRUE(open.read());

    int fd = listeningFd(srv->Port());
    ASSERT_GE(fd, 0);
    // shutdown acts on the socket and not just on this descriptor, so the server's acceptor is
    // woken and its next accept fails. The error is not one of those the server retries after a
    // pause, so it gives up accepting and reports.
    ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);  // a listening socket then fails every accept
    EXPECT_THAT(await(future), StartsWith("accept tcp 127.0.0.1:" + std::to_string(srv->Port()) + ": "));
    ASSERT_TRUE(open.send(get("/"))) << "open connections go on";
    EXPECT_TRUE(open.read());
}

}  // namespace
}  // namespace wardlet::net
