#include "api/hub.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace wardlet::api {
namespace {

model::Query query(std::string domain, std::string client = "192.0.2.1") {
    model::Query q;
    q.Domain = std::move(domain);
    q.Client = std::move(client);
    return q;
}

TEST(Hub, EverySubscriberGetsEachRecordInOrder) {
    Hub hub;
    auto a = hub.Subscribe();
    auto b = hub.Subscribe();
    hub.Publish(query("one.example"));
    hub.Publish(query("two.example"));
    hub.Flush();
    for (auto* s : {&a, &b}) {
        std::vector<Hub::Entry> got;
        ASSERT_EQ((*s)->Take(got), 2u);
        EXPECT_EQ(got[0]->query.Domain, "one.example");
        EXPECT_EQ(got[1]->query.Domain, "two.example");
    }
}

TEST(Hub, AFullSubscriberMissesRecordsAndOthersStillGetThem) {
    Hub hub;
    auto slow = hub.Subscribe();
    auto fast = hub.Subscribe();
    std::vector<Hub::Entry> got;
    for (std::size_t i = 0; i < Hub::kBuffer + 3; ++i) {
        hub.Publish(query("n" + std::to_string(i) + ".example"));
        hub.Flush();
        fast->Take(got);
    }
    EXPECT_EQ(got.size(), Hub::kBuffer + 3);
    EXPECT_EQ(fast->Missed(), 0u);
    std::vector<Hub::Entry> kept;
    EXPECT_EQ(slow->Take(kept), Hub::kBuffer);
    EXPECT_EQ(slow->Missed(), 3u);
    EXPECT_EQ(kept.front()->query.Domain, "n0.example") << "the oldest records are kept, the newest missed";
}

TEST(Hub, FilterAndNotify) {
    Hub hub;
    int notified = 0;
    auto sub = hub.Subscribe([](const Hub::Record& r) { return r.query.Client == "192.0.2.7"; }, [&] { ++notified; });
    hub.Publish(query("a.example", "192.0.2.1"));
    hub.Publish(query("b.example", "192.0.2.7"));
    hub.Flush();
    std::vector<Hub::Entry> got;
    ASSERT_EQ(sub->Take(got), 1u);
    EXPECT_EQ(got[0]->query.Domain, "b.example");
    EXPECT_EQ(notified, 1);
}

// A reader takes the whole ring at each wake-up, so one wake-up per filled
// ring is enough; a miss wakes nobody (a reader that cannot keep up is not
// called again for every record). Subscribers share each record and its text.
TEST(Hub, OneWakeUpPerFilledRingAndSharedRecords) {
    Hub hub;
    int woken = 0;
    auto a = hub.Subscribe({}, [&] { ++woken; });
    auto b = hub.Subscribe();
    for (int i = 0; i < 3; ++i) hub.Publish(query("a.example"));
    hub.Flush();
    EXPECT_EQ(woken, 1);
    std::vector<Hub::Entry> fromA, fromB;
    ASSERT_EQ(a->Take(fromA), 3u);
    ASSERT_EQ(b->Take(fromB), 3u);
    EXPECT_EQ(fromA[0], fromB[0]);
    EXPECT_EQ(fromA[0]->JSON(), base::dumpJson(model::toJson(query("a.example"))));
    int looked = 0;
    auto find = [&](std::string_view ip) {
        ++looked;
        return "owner of " + std::string(ip);
    };
    EXPECT_EQ(fromA[0]->Owner(find), "owner of 192.0.2.1");
    EXPECT_EQ(fromB[0]->Owner(find), "owner of 192.0.2.1");
    EXPECT_EQ(looked, 1);
    hub.Publish(query("b.example"));
    hub.Flush();
    EXPECT_EQ(woken, 2);
    for (std::size_t i = 1; i < Hub::kBuffer + 2; ++i) hub.Publish(query("c.example"));
    hub.Flush();
    EXPECT_EQ(woken, 2) << "misses wake nobody";
    EXPECT_EQ(a->Missed(), 2u);
}

TEST(Hub, DroppingTheSubscriptionUnsubscribes) {
    Hub hub;
    {
        auto sub = hub.Subscribe();
        EXPECT_EQ(hub.Subscribers(), 1u);
    }
    EXPECT_EQ(hub.Subscribers(), 0u);
    hub.Publish(query("nobody.example"));
}

TEST(Hub, PublishersAndSubscribersOnManyThreads) {
    Hub hub;
    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done.load()) {
            auto sub = hub.Subscribe();
            std::vector<Hub::Entry> got;
            sub->Take(got);
        }
    });
    auto steady = hub.Subscribe();
    std::vector<std::thread> pubs;
    for (int t = 0; t < 4; ++t) {
        pubs.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) hub.Publish(query("x.example"));
        });
    }
    std::size_t taken = 0;
    std::vector<Hub::Entry> got;
    for (auto& p : pubs) p.join();
    hub.Flush();
    done = true;
    churn.join();
    taken += steady->Take(got);
    EXPECT_EQ(taken + steady->Missed() + hub.Dropped(), 8000u);
}

}  // namespace
}  // namespace wardlet::api

namespace wardlet::api {
namespace {

TEST(HubStreams, CapsPerKeyAndInAllAndEndByKey) {
    Hub hub;
    std::vector<Hub::Subscription> held;
    for (std::size_t i = 0; i < Hub::kPerKey; ++i) {
        auto s = hub.SubscribeAs("client:a");
        ASSERT_TRUE(s);
        held.push_back(std::move(*s));
    }
    EXPECT_FALSE(hub.SubscribeAs("client:a"));
    for (std::size_t i = held.size(); i < Hub::kTotal; ++i) {
        auto s = hub.SubscribeAs("addr:" + std::to_string(i));
        ASSERT_TRUE(s);
        held.push_back(std::move(*s));
    }
    EXPECT_FALSE(hub.SubscribeAs("client:b"));
    held.pop_back();
    EXPECT_TRUE(hub.SubscribeAs("client:b"));

    int notified = 0;
    auto mine = hub.SubscribeAs("client:c", {}, [&] { ++notified; });
    held.clear();
    ASSERT_TRUE(mine);
    hub.End("client:c");
    EXPECT_TRUE((*mine)->Ended());
    EXPECT_EQ(notified, 1);
    hub.Publish(model::Query{.Domain = "late.example"});
    hub.Flush();
    std::vector<Hub::Entry> got;
    EXPECT_EQ((*mine)->Take(got), 0u);
}

// A subscriber whose ring stays full for the stall limit is ended; one that
// empties its ring starts the count again. Publishing never waits on either.
TEST(HubStreams, ARingFullForTheStallLimitEndsItsSubscriber) {
    base::FakeClock clock;
    Hub hub(clock);
    int stalledWoken = 0;
    auto stalled = hub.Subscribe({}, [&] { ++stalledWoken; });
    auto slow = hub.Subscribe();
    std::vector<Hub::Entry> got;
    const auto publish = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) hub.Publish(query("x.example"));
        hub.Flush();
    };
    publish(Hub::kBuffer + 1);  // both full: the first miss
    clock.Advance(Hub::kStallLimit - std::chrono::seconds(1));
    publish(1);
    EXPECT_FALSE(stalled->Ended());
    slow->Take(got);  // emptied: not full any more
    publish(Hub::kBuffer + 1);
    clock.Advance(std::chrono::seconds(1));
    publish(1);
    EXPECT_TRUE(stalled->Ended()) << "full for the whole limit";
    EXPECT_EQ(stalledWoken, 2) << "once for its first record, once for its end";
    EXPECT_FALSE(slow->Ended()) << "full for a second only";
    EXPECT_EQ(stalled->Missed(), 4u + Hub::kBuffer);
}

}  // namespace
}  // namespace wardlet::api
