/*
 * Checks how HttpServer::Shutdown treats connections in different states: a request that finishes
 * in time, idle ones, a handler that outlasts the deadline and an open stream. A raw client sees
 * what goes over the wire, while promises hold the handler at a known point. Where the test must
 * act while Shutdown is still waiting, the call runs on a second thread that is joined at the end.
 */
#include <chrono>
#include <future>
#include <memory>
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
using Clock = std::chrono::steady_clock;

// A handler that holds every request until the test lets it answer.
struct HeldHandler {
    // A promise can be set once, so one HeldHandler serves a single request; a second would make
    // set_value throw.
    std::promise<void> started;
    std::promise<void> release;
    // Must stay declared after release, whose future its initializer takes.
    std::shared_future<void> released = release.get_future().share();

    HttpServer::Handler handler() {
        // Captures this, so the HeldHandler must outlive the server; the tests declare it first.
        return [this](Request, Responder w) {
            started.set_value();
            released.wait();
            w.Respond(Response{.body = "done"});
        };
    }
    bool awaitStarted() {
        // get_future may be called once per promise, so call this once per object.
        return started.get_future().wait_for(kGuard) == std::future_status::ready;
    }
};

// True once connecting is refused: the server stopped accepting.
bool awaitRefused(std::uint16_t port) {
    // Retries because Shutdown runs on another thread and may not have stopped the listener yet.
    for (auto until = Clock::now() + kGuard; Clock::now() < until;) {
        RawHttpConn probe(port);
        if (!probe.connected()) return true;
    }
    return false;
}

TEST(HttpShutdownTest, RequestInProgressFinishesWithConnectionClose) {
    HeldHandler held;
    auto srv = startServer(testConfig(held.handler()));
    RawHttpConn c(srv->Port());
    ASSERT_TRUE(c.send(get("/")));
    ASSERT_TRUE(held.awaitStarted());

    const auto t0 = Clock::now();
    std::thread stopper([&] { srv->Shutdown(10s); });
    // Proves that shutdown has begun before the handler is let go; otherwise the answer could
    // leave first, without "Connection: close".
    EXPECT_TRUE(awaitRefused(srv->Port()));
    held.release.set_value();
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "done");
    EXPECT_EQ(r->headers["connection"], "close");
    EXPECT_TRUE(c.readsClose());
    stopper.join();
    EXPECT_LT(Clock::now() - t0, 5s) << "returns when the last request is done, not at the deadline";
}

TEST(HttpShutdownTest, IdleConnectionsCloseAtOnce) {
    auto srv = startServer(testConfig(answering("ok")));
    RawHttpConn c(srv->Port());
    ASSERT_TRUE(c.send(get("/")));
    ASSERT_TRUE(c.read());
    RawHttpConn fresh(srv->Port());  // accepted, nothing sent yet
    ASSERT_TRUE(fresh.connected());

    const auto t0 = Clock::now();
    srv->Shutdown(10s);
    // Half the 10 s allowance, so waiting out the deadline for idle connections would fail here.
    EXPECT_LT(Clock::now() - t0, 5s);
    EXPECT_TRUE(c.readsClose());
    EXPECT_TRUE(fresh.readsClose());
}

TEST(HttpShutdownTest, RequestStillRunningAtDeadlineIsCut) {
    HeldHandler held;
    auto srv = startServer(testConfig(held.handler()));
    RawHttpConn c(srv->Port());
    ASSERT_TRUE(c.send(get("/")));
    ASSERT_TRUE(held.awaitStarted());

    std::thread stopper([&] { srv->Shutdown(100ms); });
    EXPECT_TRUE(c.readsClose()) << "closed at the deadline without an answer";
    held.release.set_value();  // Shutdown waits for the handler before it returns
    stopper.join();
}

TEST(HttpShutdownTest, OpenStreamEndsAtDeadline) {
    std::promise<std::shared_ptr<StreamSink>> sinkPromise;
    auto sinkFuture = sinkPromise.get_future();
    auto srv = startServer(testConfig([&](Request, Responder w) { sinkPromise.set_value(w.Stream(200, {})); }));
    RawHttpConn c(srv->Port());
    ASSERT_TRUE(c.send(get("/")));
    ASSERT_TRUE(c.readHead());
    // Held until the test ends, since dropping the sink would end the stream before the deadline
    // does.
    auto sink = await(sinkFuture);
    ASSERT_TRUE(sink);
    std::promise<void> ended;
    sink->OnEnd([&] { ended.set_value(); });
    ASSERT_TRUE(sink->Write("data: 1\n\n"));
    EXPECT_EQ(c.readChunk(), "data: 1\n\n");

    const auto t0 = Clock::now();
    srv->Shutdown(200ms);
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, 200ms) << "a stream is a request in progress";
    EXPECT_LT(took, 5s);
    // A zero wait: the end callback must already have run when Shutdown returns.
    EXPECT_EQ(ended.get_future().wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(sink->Write("data: 2\n\n"));
    EXPECT_FALSE(c.readChunk()) << "the connection closed";
}

}  // namespace
}  // namespace wardlet::net
