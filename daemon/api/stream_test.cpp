#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/testing/api_fixture.hpp"
#include "net/stream_channel.hpp"

namespace wardlet::api {
namespace {

using namespace std::chrono_literals;
using testing::ApiFixture;
using testing::kAdminToken;

constexpr auto kGuard = 10s;

template <class Pred>
bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

model::Query record(int i) {
    model::Query q;
    q.Domain = "name-" + std::to_string(i) + ".example";
    q.QType = "A";
    q.Client = "192.0.2.1";
    q.Upstream = "192.0.2.53:53";
    return q;
}

// A stream whose peer reads nothing: what waits for it stays within its 64 KiB
// queue and one batch of the hub's ring, however much is published, and once
// its ring has stayed full for the stall limit the stream is cut.
TEST(LiveStream, AStalledStreamHoldsOneBatchAndIsCutAtTheStallLimit) {
    ApiFixture f;
    auto answer = f.ServeAnswer(
        {.method = "GET", .target = "/api/stream", .auth = std::string("Bearer ") + kAdminToken});
    ASSERT_EQ(answer.head.status, 200);
    ASSERT_TRUE(answer.stream);
    net::StreamChannel& ch = *answer.stream;  // taken by nobody: the peer is stalled
    ASSERT_TRUE(eventually([&] { return f.hub.Subscribers() == 1; }));

    // Far more than a ring and a batch, in bursts the hub can take.
    constexpr std::size_t kBound = 64 * 1024 + Hub::kBuffer * 512;
    for (int burst = 0; burst < 20; ++burst) {
        for (int i = 0; i < 500; ++i) f.hub.Publish(record(burst * 500 + i));
        f.hub.Flush();
        EXPECT_LE(ch.Pending(), kBound) << "burst " << burst;
    }
    EXPECT_FALSE(ch.Ended());

    f.clock.Advance(Hub::kStallLimit);
    f.hub.Publish(record(-1));
    f.hub.Flush();
    EXPECT_TRUE(eventually([&] { return ch.Aborted(); })) << "cut, not ended in order";
    EXPECT_TRUE(ch.Ended());
    EXPECT_TRUE(eventually([&] { return f.hub.Subscribers() == 0; }));
}

// Records the live feed's queue could not take are counted on /metrics.
TEST(LiveStream, RecordsTheFeedDropsShowOnTheMetricsPage) {
    ApiFixture f;
    auto sub = f.hub.Subscribe();
    std::vector<model::Query> batch;
    for (std::size_t i = 0; i < Hub::kQueue + 5; ++i) batch.push_back(record(static_cast<int>(i)));
    f.hub.PublishAll(batch);
    f.hub.Flush();
    auto page = f.Serve({.method = "GET", .target = "/metrics", .auth = std::string("Bearer ") + kAdminToken});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("\nwardlet_live_feed_dropped_total 5\n"), std::string::npos) << page.body;
}

}  // namespace
}  // namespace wardlet::api
