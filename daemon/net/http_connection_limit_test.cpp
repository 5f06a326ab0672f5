/*
 * Checks what HttpServer does with connections over its limits, from the client's side and through
 * the server's own counters. At the total limit a newcomer is refused while the open connections
 * are busy, but takes the place of the longest idle one otherwise; at the limit of one address the
 * newcomer is refused even though the others are idle. A client's connect can succeed before the
 * server has accepted it, so the tests wait for a handler, an answer or the counters before they
 * connect the next client.
 */
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_server.hpp"
#include "net/http_test_util.hpp"
#include "testing/raw_http.hpp"

namespace wardlet::net {
namespace {

using namespace test;
using testing::RawHttpConn;

// Keeps every request unanswered until the test ends: its connection is busy.
struct Holding {
    std::mutex mu;
    std::vector<Responder> held;
    HttpServer::Handler handler() {
        return [this](Request, Responder w) {
            std::lock_guard lock(mu);
            held.push_back(std::move(w));
        };
    }
    std::size_t size() {
        std::lock_guard lock(mu);
        return held.size();
    }
};

// Waits until the server has accepted (or refused) what was connected.
bool settles(const HttpServer& srv, std::size_t open, std::uint64_t refused) {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        // Adds up both reasons, so a caller that cares which limit was hit checks the separate
        // counter afterwards.
        const auto r = srv.RefusedConnections(Refusal::kPerAddress) + srv.RefusedConnections(Refusal::kTotal);
        if (srv.OpenConnections() == open && r == refused) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(HttpConnectionLimit, BusyConnectionsRefuseANewcomer) {
    // The handler keeps a pointer to hold, so hold is declared before the server and outlives its
    // threads.
    Holding hold;
    auto cfg = testConfig(hold.handler());
    cfg.limits.total = 2;
    auto srv = startServer(std::move(cfg));
    RawHttpConn a(srv->Port()), b(srv->Port());
    for (auto* c : {&a, &b}) ASSERT_TRUE(c->send(get("/")));
    // Both requests must be in the handler before the third client connects: a connection still
    // waiting for its request might be closed to make room instead.
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (hold.size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(hold.size(), 2u);

    RawHttpConn third(srv->Port());
    // The refusal comes after the accept, so the client sees a successful connect and then a
    // close.
    ASSERT_TRUE(third.connected());
    EXPECT_TRUE(third.readsClose());
    EXPECT_EQ(srv->RefusedConnections(Refusal::kTotal), 1u);
    EXPECT_EQ(srv->RefusedConnections(Refusal::kPerAddress), 0u);
    EXPECT_EQ(srv->OpenConnections(), 2u);
}

TEST(HttpConnectionLimit, TheLongestIdleConnectionMakesRoom) {
    auto cfg = testConfig(answering("ok"));
    cfg.limits.total = 2;
    auto srv = startServer(std::move(cfg));
    RawHttpConn older(srv->Port()), newer(srv->Port());
    // Each answer is read before the next request is sent, so older goes idle before newer.
    for (auto* c : {&older, &newer}) {  // answered, so both wait for a next request
        ASSERT_TRUE(c->send(get("/")));
        ASSERT_TRUE(c->read());
    }
    RawHttpConn third(srv->Port());
    ASSERT_TRUE(third.send(get("/")));
    auto r = third.read();
    ASSERT_TRUE(r) << "served in the place of an idle one";
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(older.readsClose());
    ASSERT_TRUE(newer.send(get("/")));
    EXPECT_TRUE(newer.read()) << "only the longest idle one goes";
    EXPECT_EQ(srv->RefusedConnections(Refusal::kTotal), 0u);
}

TEST(HttpConnectionLimit, OneAddressGetsItsShareOnly) {
    auto cfg = testConfig(answering("ok"));
    cfg.limits.perLoopback = 2;
    auto srv = startServer(std::move(cfg));
    RawHttpConn a(srv->Port(), kGuard, "127.0.0.2"), b(srv->Port(), kGuard, "127.0.0.2");
    // Both places must be taken first, or it would be open which of the three is refused.
    ASSERT_TRUE(settles(*srv, 2, 0));
    RawHttpConn over(srv->Port(), kGuard, "127.0.0.2");
    ASSERT_TRUE(over.connected());
    EXPECT_TRUE(over.readsClose());
    EXPECT_EQ(srv->RefusedConnections(Refusal::kPerAddress), 1u);
    RawHttpConn other(srv->Port(), kGuard, "127.0.0.1");
    ASSERT_TRUE(other.send(get("/")));
    EXPECT_TRUE(other.read()) << "another address is still served";
}

// Idle connections from one host once took every slot until their header
// time-out; with the default limits the host's own requests still get in.
TEST(HttpConnectionLimit, ThousandIdleConnectionsFromOneHostLeaveRoom) {
    auto srv = startServer(testConfig(answering("ok")));
    // Holds the client ends open; a closed one would free its place and change the counts.
    std::vector<std::unique_ptr<RawHttpConn>> idle;
    for (int i = 0; i < 1024; ++i) {
        idle.push_back(std::make_unique<RawHttpConn>(srv->Port(), kGuard, "127.0.0.2"));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Of the 1024 connections 256 stay open and 768 are refused.
    ASSERT_TRUE(settles(*srv, 256, 1024 - 256));
    RawHttpConn health(srv->Port(), kGuard, "127.0.0.1");
    ASSERT_TRUE(health.send(get("/healthz")));
    auto r = health.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace wardlet::net
