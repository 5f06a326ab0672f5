#include "api/hub.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "api/testing/hub_reader.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"

namespace wardlet::api {
namespace {

using testing::TakeRecords;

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
        auto got = TakeRecords(**s);
        ASSERT_EQ(got.size(), 2u);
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
        for (auto& e : TakeRecords(*fast)) got.push_back(e);
    }
    EXPECT_EQ(got.size(), Hub::kBuffer + 3);
    EXPECT_EQ(fast->Missed(), 0u);
    auto kept = TakeRecords(*slow);
    EXPECT_EQ(kept.size(), Hub::kBuffer);
    EXPECT_EQ(slow->Missed(), 3u);
    EXPECT_EQ(kept.front()->query.Domain, "n0.example") << "the oldest records are kept, the newest missed";
}

TEST(Hub, FilterAndNotify) {
    Hub hub;
    int notified = 0;
    auto sub = hub.Subscribe({"192.0.2.7", [](const Hub::Record& r) { return r.query.Client == "192.0.2.7"; }},
                             [&] { ++notified; });
    hub.Publish(query("a.example", "192.0.2.1"));
    hub.Publish(query("b.example", "192.0.2.7"));
    hub.Flush();
    auto got = TakeRecords(*sub);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->query.Domain, "b.example");
    EXPECT_EQ(notified, 1);
}

// Views by owner: each record's address is looked up once however many
// clients' views there are, and each view gets its client's records in order.
TEST(Hub, OwnersViewsLookEachRecordUpOnce) {
    Hub hub;
    int looked = 0;
    auto ownerOf = [&](std::string_view ip) -> std::string {
        ++looked;
        if (ip == "192.0.2.1" || ip == "192.0.2.2") return "alice";
        if (ip == "192.0.2.3") return "bob";
        return "";
    };
    auto owned = [&](std::string id) { return Hub::View{"client:" + id, {}, id, ownerOf}; };
    auto alice = hub.Subscribe(owned("alice"));
    auto alice2 = hub.Subscribe(owned("alice"));
    auto bob = hub.Subscribe(owned("bob"));
    auto carol = hub.Subscribe(owned("carol"));
    auto nobody = hub.Subscribe(owned(""));
    auto all = hub.Subscribe();
    const char* clients[] = {"192.0.2.1", "192.0.2.3", "192.0.2.9", "192.0.2.2", "192.0.2.3", "192.0.2.1"};
    std::vector<model::Query> batch;
    for (std::size_t i = 0; i < std::size(clients); ++i)
        batch.push_back(query("n" + std::to_string(i) + ".example", clients[i]));
    hub.PublishAll(batch);
    hub.Flush();
    auto domains = [](Hub::Subscription& s) {
        std::vector<std::string> out;
        for (const auto& e : TakeRecords(*s)) out.push_back(e->query.Domain);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(domains(alice), (V{"n0.example", "n3.example", "n5.example"}));
    EXPECT_EQ(domains(alice2), (V{"n0.example", "n3.example", "n5.example"}));
    EXPECT_EQ(domains(bob), (V{"n1.example", "n4.example"}));
    EXPECT_EQ(domains(carol), V{});
    EXPECT_EQ(domains(nobody), V{}) << "an address owned by nobody belongs to no client";
    EXPECT_EQ(domains(all).size(), std::size(clients));
    EXPECT_EQ(looked, static_cast<int>(std::size(clients))) << "one look-up per record";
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
    auto fromA = TakeRecords(*a);
    auto fromB = TakeRecords(*b);
    ASSERT_EQ(fromA.size(), 3u);
    ASSERT_EQ(fromB.size(), 3u);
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
            TakeRecords(*sub);
        }
    });
    auto steady = hub.Subscribe();
    std::vector<std::thread> pubs;
    for (int t = 0; t < 4; ++t) {
        pubs.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) hub.Publish(query("x.example"));
        });
    }
    for (auto& p : pubs) p.join();
    hub.Flush();
    done = true;
    churn.join();
    const std::size_t taken = TakeRecords(*steady).size();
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
    EXPECT_TRUE(TakeRecords(**mine).empty());
}

// A subscriber whose ring stays full for the stall limit is ended; one that
// empties its ring starts the count again. Publishing never waits on either.
TEST(HubStreams, ARingFullForTheStallLimitEndsItsSubscriber) {
    base::FakeClock clock;
    Hub hub(clock);
    int stalledWoken = 0;
    auto stalled = hub.Subscribe({}, [&] { ++stalledWoken; });
    auto slow = hub.Subscribe();
    // One record a window, so the ring fills record by record.
    const auto publish = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            hub.Publish(query("x.example"));
            hub.Flush();
        }
    };
    publish(Hub::kBuffer + 1);  // both full: the first miss
    clock.Advance(Hub::kStallLimit - std::chrono::seconds(1));
    publish(1);
    EXPECT_FALSE(stalled->Ended());
    TakeRecords(*slow);  // emptied: not full any more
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

namespace wardlet::api {
namespace {

// Windows of records, numbered in publish order, and when the reader takes
// what it holds: a reader that takes after every window gets every record
// in order, whatever the window's size; one that falls behind keeps the
// oldest records up to the ring's size and misses the newer ones, until it
// takes again and so keeps up once more.
struct WindowRow {
    const char* name;
    std::vector<std::size_t> windows;
    std::vector<bool> takeAfter;                          // one per window
    std::vector<std::pair<std::size_t, std::size_t>> got;  // [from, to) runs of record numbers
    std::uint64_t missed;
};

class HubWindows : public ::testing::TestWithParam<WindowRow> {};

TEST_P(HubWindows, KeepingUpGetsEveryRecordFallingBehindLosesByTheRingRule) {
    const WindowRow& row = GetParam();
    base::FakeClock clock;
    Hub hub(clock);
    auto sub = hub.Subscribe();
    std::vector<std::size_t> got;
    std::size_t next = 0;
    for (std::size_t w = 0; w < row.windows.size(); ++w) {
        std::vector<model::Query> batch;
        for (std::size_t i = 0; i < row.windows[w]; ++i) batch.push_back(query(std::to_string(next++) + ".example"));
        hub.PublishAll(batch);
        hub.Flush();
        if (!row.takeAfter[w]) continue;
        for (const auto& e : TakeRecords(*sub)) got.push_back(std::stoul(e->query.Domain));
    }
    std::vector<std::size_t> want;
    for (auto [from, to] : row.got)
        for (std::size_t i = from; i < to; ++i) want.push_back(i);
    EXPECT_EQ(got, want);
    EXPECT_EQ(sub->Missed(), row.missed);
    EXPECT_FALSE(sub->Ended());
    EXPECT_EQ(hub.Dropped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HubWindows,
    ::testing::Values(
        WindowRow{"KeepsUpWithWindowsOfAnySize", {1, 300, 64, 4000, 65, 2}, {true, true, true, true, true, true},
                  {{0, 4432}}, 0},
        WindowRow{"BehindKeepsTheOldestUpToTheRing", {10, 100, 5}, {false, false, true}, {{0, 64}}, 51},
        WindowRow{"AWindowTakenWholeThenBehind", {100, 100, 100}, {false, true, true}, {{0, 100}, {200, 300}}, 100},
        WindowRow{"OneRecordAWindowAsTheChannel", std::vector<std::size_t>(Hub::kBuffer + 3, 1),
                  [] {
                      std::vector<bool> t(Hub::kBuffer + 3, false);
                      t.back() = true;
                      return t;
                  }(),
                  {{0, Hub::kBuffer}}, 3},
        WindowRow{"CatchesUpAfterMissing", {5, 70, 3, 1}, {false, false, true, true}, {{0, 64}, {78, 79}}, 14}),
    [](const ::testing::TestParamInfo<WindowRow>& i) { return std::string(i.param.name); });

// Subscribers of one view share one chunk: its records are filtered once and
// its events encoded once, in the stream's own form; another view has its own.
TEST(Hub, SubscribersOfOneViewShareOneEncoding) {
    Hub hub;
    std::atomic<int> filtered{0};
    const auto mine = [&](const Hub::Record& r) {
        ++filtered;
        return r.query.Client == "192.0.2.7";
    };
    auto a1 = hub.Subscribe({"client:a", mine});
    auto a2 = hub.Subscribe({"client:a", mine});
    auto all = hub.Subscribe();
    const std::vector<model::Query> batch = {query("one.example", "192.0.2.7"), query("two.example"),
                                             query("three.example", "192.0.2.7")};
    hub.PublishAll(batch);
    hub.Flush();
    std::vector<Hub::Piece> p1, p2, pAll;
    ASSERT_EQ(a1->Take(p1), 2u);
    ASSERT_EQ(a2->Take(p2), 2u);
    ASSERT_EQ(all->Take(pAll), 3u);
    ASSERT_EQ(p1.size(), 1u);
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_EQ(p1[0].chunk, p2[0].chunk) << "one encoding for the view";
    EXPECT_NE(p1[0].chunk, pAll[0].chunk);
    EXPECT_EQ(filtered.load(), 3) << "once a record for the view";
    const auto event = [](const model::Query& q) { return "data: " + base::dumpJson(model::toJson(q)) + "\n\n"; };
    EXPECT_EQ(p1[0].Text(), event(batch[0]) + event(batch[2]));
    EXPECT_EQ(pAll[0].Text(), event(batch[0]) + event(batch[1]) + event(batch[2]));
    EXPECT_EQ(p1[0].Records()[0], pAll[0].Records()[0]) << "the records themselves are shared too";
}

// A batch goes into the queue under one lock, in order; what does not fit is
// dropped and counted, and the rest is offered.
TEST(Hub, PublishAllDropsWhatDoesNotFitTheQueue) {
    Hub hub;
    auto sub = hub.Subscribe();
    std::vector<model::Query> batch;
    for (std::size_t i = 0; i < Hub::kQueue + 10; ++i) batch.push_back(query(std::to_string(i) + ".example"));
    hub.PublishAll(batch);
    hub.Flush();
    EXPECT_EQ(hub.Dropped(), 10u);
    auto got = TakeRecords(*sub);
    ASSERT_EQ(got.size(), Hub::kQueue);
    EXPECT_EQ(got.front()->query.Domain, "0.example");
    EXPECT_EQ(got.back()->query.Domain, std::to_string(Hub::kQueue - 1) + ".example");
}

}  // namespace
}  // namespace wardlet::api
