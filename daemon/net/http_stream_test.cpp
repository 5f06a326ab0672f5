/*
 * Exercises streamed and delayed answers through a real server and a raw client connection. The
 * handler passes its StreamSink or Responder to the test thread through a promise, and the test
 * then writes, closes or drops it and compares what the client reads with what the sink reports.
 * The other direction is covered too: the peer leaving or the server shutting down has to show up
 * at the sink or at the Responder's stop token.
 */
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "net/http_server.hpp"
#include "net/http_test_util.hpp"
#include "testing/raw_http.hpp"

namespace wardlet::net {
namespace {

using namespace test;
using testing::RawHttpConn;

// Streams on "/stream" and hands the sink to the test; answers "ok" elsewhere.
struct StreamingServer {
    explicit StreamingServer(HttpServer::Config cfg = testConfig({})) {
        // Replaces any handler in the config passed in. It captures this, so the object must stay
        // where it was built while the server runs.
        cfg.handler = [this](Request r, Responder w) {
            if (r.path != "/stream") return w.Respond(Response{.body = "ok"});
            // The promise takes one value, so a test may request "/stream" once per server.
            sinkPromise.set_value(w.Stream(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}}));
        };
        srv = startServer(std::move(cfg));
    }
    // The sink of the one stream, with a future that is ready when it ends.
    std::shared_ptr<StreamSink> sink() {
        // Call once per object: get_future throws the second time, and the end callback would set
        // ended twice.
        auto f = sinkPromise.get_future();
        auto s = await(f);
        if (s) s->OnEnd([this] { ended.set_value(); });
        return s;
    }
    bool awaitEnd() { return endedFuture.wait_for(kGuard) == std::future_status::ready; }

    std::promise<std::shared_ptr<StreamSink>> sinkPromise;
    std::promise<void> ended;
    std::future<void> endedFuture = ended.get_future();
    // Declared last so that it is destroyed first, while the promises its handler and end callback
    // use still exist.
    std::unique_ptr<HttpServer> srv;
};

TEST(HttpStreamTest, ChunksWrittenFromAnyThreadReachClient) {
    auto cfg = testConfig({});
    // The 200 ms pause below outlasts this four times over; the other time-outs keep their 30 s.
    cfg.idleTimeout = 50ms;
    StreamingServer s(std::move(cfg));
    RawHttpConn c(s.srv->Port());
    ASSERT_TRUE(c.send(get("/stream")));
    auto head = c.readHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->headers["transfer-encoding"], "chunked");
    EXPECT_EQ(head->headers["content-type"], "text/event-stream");
    auto sink = s.sink();
    ASSERT_TRUE(sink);

    // Joined at once, so the write comes from another thread but its order against the reads stays
    // fixed.
    std::thread([&] { EXPECT_TRUE(sink->Write(": connected\n\n")); }).join();
    EXPECT_EQ(c.readChunk(), ": connected\n\n");
    std::this_thread::sleep_for(200ms);  // past the idle time-out: a stream is not idle
    std::thread([&] {
        EXPECT_TRUE(sink->Write("data: 1\n\n"));
        EXPECT_TRUE(sink->Write("data: 2\n\n"));
    }).join();
    EXPECT_EQ(c.readChunk(), "data: 1\n\n");
    EXPECT_EQ(c.readChunk(), "data: 2\n\n");

    sink->Close();
    EXPECT_FALSE(sink->Write("after close"));
    // An empty string is the zero-length chunk that ends the body; a closed connection gives no
    // value at all.
    EXPECT_EQ(c.readChunk(), "") << "the last chunk";
    EXPECT_TRUE(s.awaitEnd());
    EXPECT_TRUE(sink->Ended());

    ASSERT_TRUE(c.send(get("/after")));
    auto next = c.read();
    ASSERT_TRUE(next) << "the connection serves on after the stream";
    EXPECT_EQ(next->body, "ok");
}

// Bytes shared with their owner go out as written, and the owner's buffer is
// let go once they are sent.
TEST(HttpStreamTest, SharedBytesAreSentAndThenLetGo) {
    StreamingServer s;
    RawHttpConn c(s.srv->Port());
    ASSERT_TRUE(c.send(get("/stream")));
    ASSERT_TRUE(c.readHead());
    auto sink = s.sink();
    ASSERT_TRUE(sink);
    auto shared = std::make_shared<const std::string>("data: 1\n\ndata: 2\n\n");
    // The first 9 bytes are "data: 1\n\n", so a view of part of the buffer must go out as just
    // that part.
    EXPECT_TRUE(sink->Write(shared, std::string_view(*shared).substr(0, 9)));
    EXPECT_TRUE(sink->Write(shared, *shared));
    EXPECT_EQ(c.readChunk(), "data: 1\n\n");
    EXPECT_EQ(c.readChunk(), "data: 1\n\ndata: 2\n\n");
    // Once the test gives up its own reference, a buffer that is still alive must be held on the
    // sending side.
    std::weak_ptr<const std::string> gone = shared;
    shared.reset();
    sink->Close();
    EXPECT_EQ(c.readChunk(), "") << "the last chunk";
    EXPECT_TRUE(s.awaitEnd());
    EXPECT_TRUE(gone.expired());
}

TEST(HttpStreamTest, PeerGoingAwayEndsStream) {
    StreamingServer s;
    RawHttpConn c(s.srv->Port());
    ASSERT_TRUE(c.send(get("/stream")));
    ASSERT_TRUE(c.readHead());
    auto sink = s.sink();
    ASSERT_TRUE(sink);
    c.close();
    EXPECT_TRUE(s.awaitEnd());
    EXPECT_TRUE(sink->Ended());
    EXPECT_FALSE(sink->Write("data: lost\n\n"));
}

TEST(HttpStreamTest, DroppingTheSinkEndsTheBody) {
    // The returned sink is discarded within the statement, so the body ends with nothing written.
    auto srv = startServer(testConfig([](Request, Responder w) { w.Stream(200, {}); }));
    RawHttpConn c(srv->Port());
    ASSERT_TRUE(c.send(get("/")));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "");
}

// A handler still working learns that its caller left; one that answers in
// time answers as usual.
TEST(HttpStreamTest, PeerLeavingStopsTheHeldAnswer) {
    for (const bool leaves : {true, false}) {
        // Made anew in both rounds, because a promise can hand over one Responder.
        std::promise<Responder> held;
        auto heldFuture = held.get_future();
        auto srv = startServer(testConfig([&](Request, Responder w) { held.set_value(std::move(w)); }));
        RawHttpConn c(srv->Port());
        ASSERT_TRUE(c.send(get("/")));
        ASSERT_EQ(heldFuture.wait_for(kGuard), std::future_status::ready);
        // The handler has handed its Responder over, so the request stays unanswered until the
        // test acts on it.
        Responder w = heldFuture.get();
        auto gone = w.PeerGone();
        std::promise<void> stopped;
        auto stoppedFuture = stopped.get_future();
        // If the stop was requested before this line, the callback runs right here, so an early
        // signal is not lost. It is declared after stopped and so unregisters before that promise
        // goes away.
        std::stop_callback onGone(gone, [&] { stopped.set_value(); });
        if (leaves) {
            c.close();
            EXPECT_EQ(stoppedFuture.wait_for(kGuard), std::future_status::ready);
        } else {
            w.Respond(Response{.body = "late"});
            auto r = c.read();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->body, "late");
            // An answer that went out in time must not be reported as a peer that left.
            EXPECT_FALSE(gone.stop_requested());
        }
    }
}

TEST(HttpStreamTest, StreamStartedAfterConnectionWentHasEnded) {
    std::promise<Responder> held;
    auto heldFuture = held.get_future();
    auto srv = startServer(testConfig([&](Request, Responder w) { held.set_value(std::move(w)); }));
    RawHttpConn c(srv->Port());
    ASSERT_TRUE(c.send(get("/")));
    ASSERT_EQ(heldFuture.wait_for(kGuard), std::future_status::ready);
    Responder w = heldFuture.get();
    srv->Shutdown(0ms);  // the connection closes with its request unanswered
    // The Responder outlives its connection: Stream still returns a sink, but one that has already
    // ended and refuses writes.
    auto sink = w.Stream(200, {});
    EXPECT_TRUE(sink->Ended());
    EXPECT_FALSE(sink->Write("x"));
    EXPECT_TRUE(c.readsClose());
}

}  // namespace
}  // namespace wardlet::net
