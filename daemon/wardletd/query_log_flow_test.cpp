// Answered queries on their whole way into the query log: the UDP listener,
// the handler's recorder, fanOutQuery, the channel and the writer.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "dns/server.hpp"
#include "dns/testing/handler_rig.hpp"
#include "dns/upstream_exchange.hpp"
#include "store/store.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/temp_dir.hpp"
#include "testing/udp_ask.hpp"
#include "wardletd/hooks.hpp"

namespace wardlet::wardletd {
namespace {

using namespace std::chrono_literals;

std::int64_t loggedRows(store::Store& s) {
    auto v = s.WithReader([&](store::sqlite::Db& db) -> Result<std::int64_t> {
        auto stmt = db.Prepare("SELECT count(*) FROM queries");
        if (!stmt) return fail(stmt.error());
        if (auto st = store::StepRow(*stmt); !st) return fail(st.error());
        return stmt->Int(0);
    });
    EXPECT_TRUE(v.has_value());
    return v.value_or(-1);
}

// The writer, held after its first batch until let go: the channel fills
// while clients keep asking.
struct HeldWriter {
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false;
    bool held = true;

    store::LoggerHooks hooks() {
        return {.NoteClients =
                    [this](const store::ClientSet&) {
                        std::unique_lock lock(mu);
                        holding = true;
                        cv.wait(lock, [&] { return !held; });
                    },
                .Tick = 10ms};
    }
    bool isHolding() {
        std::lock_guard lock(mu);
        return holding;
    }
    void letGo() {
        {
            std::lock_guard lock(mu);
            held = false;
        }
        cv.notify_all();
    }
};

// Clients still asking while the listeners stop, the channel full behind a
// slow writer: every query that got an answer, before or during the stop,
// is in the log, and nothing was counted dropped.
TEST(QueryLogFlow, EveryAnsweredQueryIsLoggedAcrossTheStopWithTheChannelFull) {
    wardlet::testing::TempDir dir;
    auto store = std::move(*store::Store::Open(dir.path()));
    constexpr std::size_t kRoom = 64;
    store::QueryChannel channel(kRoom, 1min);
    HeldWriter held;
    const store::LoggerHooks hooks = held.hooks();
    std::jthread writer([&](std::stop_token st) { store->RunLogger(st, channel, hooks); });

    wardlet::testing::FakeUpstream up;
    dns::UpstreamExchange ex;
    dns::test::HandlerParts parts;
    std::atomic<std::uint64_t> dropped{0};
    api::Hub hub;
    const FanOut out{.channel = &channel, .dropped = dropped, .observe = {}, .hub = hub};
    dns::HandlerConfig config = parts.config(ex, {up.Address()});
    config.OnQuery = [&out](std::span<model::Query> qs) { fanOutQuery(out, qs); };
    dns::Handler handler(std::move(config));
    auto srv = dns::StartWithOptions("127.0.0.1:0", handler, 1, 0);
    ASSERT_TRUE(srv) << srv.error().message();
    const std::uint16_t port = (*srv)->Port();
    // The cache holds the allowed name from here on (its write runs on the pool).
    ASSERT_TRUE(wardlet::testing::AskUDP("127.0.0.1", port, wardlet::testing::makeQuery("www.example", 1, 1), 2s));
    for (int i = 0; i < 400 && parts.cache.Len() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(parts.cache.Len(), 1u);

    constexpr int kClients = 4;
    std::atomic<int> answered{1};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0;; ++i) {
                const char* name = i % 2 == 0 ? "ads.example" : "www.example";
                const auto id = static_cast<std::uint16_t>(c * 10000 + i % 10000);
                if (!wardlet::testing::AskUDP("127.0.0.1", port, wardlet::testing::makeQuery(name, 1, id), 300ms))
                    return;
                answered.fetch_add(1);
            }
        });
    }
    // Load until the writer is held and the channel is full behind it.
    while (!(held.isHolding() && channel.Size() == kRoom && answered.load() >= 3000))
        std::this_thread::sleep_for(1ms);
    // The stop comes while the clients still ask; the records the answering
    // thread still holds meet the full channel.
    std::thread stopping([&] { (*srv)->Shutdown(); });
    for (auto& t : clients) t.join();
    held.letGo();
    stopping.join();
    writer.request_stop();
    writer.join();

    EXPECT_EQ(loggedRows(*store), answered.load());
    EXPECT_EQ(channel.Dropped(), 0u);
    EXPECT_EQ(dropped.load(), 0u);
    EXPECT_EQ(handler.SnapshotMetrics().WorkerDropped, 0u);
}

}  // namespace
}  // namespace wardlet::wardletd
