#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/http_server.hpp"
#include "net/http_test_util.hpp"
#include "testing/raw_http.hpp"

namespace wardlet::net {
namespace {

using namespace test;
using testing::RawHttpConn;

// A connection that goes quiet is closed by the time-out of the phase it is in.
struct TimeoutCase {
    const char* name;
    std::chrono::milliseconds header, body, idle;
    std::string answered;  // a request answered before the quiet ("" none)
    std::string partial;   // sent just before the quiet
    int handlerCalls;
};

class Timeouts : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(Timeouts, CloseQuietConnection) {
    const auto& tc = GetParam();
    std::atomic<int> calls{0};
    auto cfg = testConfig([&](Request, Responder w) {
        ++calls;
        w.Respond(Response{.body = "ok"});
    });
    cfg.headerTimeout = tc.header;
    cfg.bodyTimeout = tc.body;
    cfg.idleTimeout = tc.idle;
    const auto shortest = std::min({tc.header, tc.body, tc.idle});
    auto srv = startServer(std::move(cfg));

    // Taken before the connect: the server's clock may start at its accept,
    // before this thread runs again after the connect.
    auto quietFrom = std::chrono::steady_clock::now();
    RawHttpConn c(srv->Port());
    if (!tc.answered.empty()) {
        // The idle time runs from the answer, which comes after this send and
        // may reach the server's clock before the client has read it.
        quietFrom = std::chrono::steady_clock::now();
        ASSERT_TRUE(c.send(tc.answered));
        ASSERT_TRUE(c.read());
    }
    if (!tc.partial.empty()) {
        ASSERT_TRUE(c.send(tc.partial));
    }
    EXPECT_TRUE(c.readsClose());
    EXPECT_GE(std::chrono::steady_clock::now() - quietFrom, shortest);
    EXPECT_EQ(calls.load(), tc.handlerCalls);
}

const std::string kPost = "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc";

INSTANTIATE_TEST_SUITE_P(
    Cases, Timeouts,
    ::testing::Values(TimeoutCase{"SilentAfterAccept", 100ms, 30s, 30s, "", "", 0},
                      TimeoutCase{"PartialHead", 100ms, 30s, 30s, "", "GET / HTTP/1.1\r\nHost:", 0},
                      TimeoutCase{"SlowBody", 30s, 100ms, 30s, "", kPost, 0},
                      TimeoutCase{"IdleKeepAlive", 30s, 30s, 100ms, get("/"), "", 1},
                      TimeoutCase{"PartialHeadAfterIdle", 100ms, 30s, 30s, get("/"), "GET / HTTP/1.1\r\n", 1}),
    [](const auto& info) { return info.param.name; });

TEST(HttpTimeoutTest, HeaderTimeOutRunsFromFirstByteOfLaterRequest) {
    // Idle longer than the header time-out is still within the idle time-out.
    auto cfg = testConfig(answering("ok"));
    cfg.headerTimeout = 200ms;
    cfg.idleTimeout = 30s;
    auto srv = startServer(std::move(cfg));
    RawHttpConn c(srv->Port());
    ASSERT_TRUE(c.send(get("/")));
    ASSERT_TRUE(c.read());
    std::this_thread::sleep_for(400ms);  // the time passing is what is tested
    ASSERT_TRUE(c.send(get("/")));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

// Answers to a pipeline that is never read fill the socket's buffers; once
// the server's writes stop moving for the write time-out, it lets go.
TEST(HttpTimeoutTest, UnreadAnswersCloseTheConnection) {
    auto cfg = testConfig(answering(std::string(64 * 1024, 'x')));
    cfg.writeTimeout = 200ms;
    auto srv = startServer(std::move(cfg));
    RawHttpConn c(srv->Port());
    std::string pipeline;
    for (int i = 0; i < 2000; ++i) pipeline += get("/");
    ASSERT_TRUE(c.send(pipeline));
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (srv->OpenConnections() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(srv->OpenConnections(), 0u) << "held by a peer that reads nothing";
}

}  // namespace
}  // namespace wardlet::net
