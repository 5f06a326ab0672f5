/*
 * Checks the hooks against real channels, hubs and resolver caches instead of a running daemon.
 * The fan-out tests subscribe to the hub first, send a batch, then flush the hub before reading
 * the feed; the last test counts how often the resolver source is read.
 */
#include "wardletd/hooks.hpp"

#include <gtest/gtest.h>

#include "api/testing/hub_reader.hpp"
#include "base/clock.hpp"

namespace wardlet::wardletd {
namespace {

model::Query query(std::string domain) {
    model::Query q;
    q.Domain = std::move(domain);
    q.Client = "192.0.2.10";
    return q;
}

TEST(FanOutQuery, AFullChannelCountsTheDropAndTheOthersStillSeeTheRecord) {
    // Room for one record and no reader: of three sent, one stays and two are counted as dropped.
    store::QueryChannel channel(1);
    std::atomic<std::uint64_t> dropped{0};
    api::Hub hub;
    auto live = hub.Subscribe();
    std::vector<std::string> observed;
    FanOut out{.channel = &channel,
               .dropped = dropped,
               .observe = [&](std::span<const model::Query> qs) {
                   // Copies the name, because the span belongs to the batch and the query log may
                   // take records out of it afterwards.
                   for (const auto& q : qs) observed.push_back(q.Domain);
               },
               .hub = hub};

    model::Query batch[] = {query("one.example"), query("two.example"), query("three.example")};
    fanOutQuery(out, batch);

    EXPECT_EQ(channel.Size(), 1u);
    EXPECT_EQ(dropped.load(), 2u);
    EXPECT_EQ(observed, (std::vector<std::string>{"one.example", "two.example", "three.example"}));
    // The live feed sees the whole batch, in order.
    hub.Flush();
    auto got = api::testing::TakeRecords(*live);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]->query.Domain, "one.example");
    EXPECT_EQ(got[1]->query.Domain, "two.example");
    EXPECT_EQ(got[2]->query.Domain, "three.example");
}

TEST(FanOutQuery, WithoutAChannelNothingIsCountedDropped) {
    std::atomic<std::uint64_t> dropped{0};
    api::Hub hub;
    auto live = hub.Subscribe();
    FanOut out{.channel = nullptr, .dropped = dropped, .observe = {}, .hub = hub};
    model::Query batch[] = {query("one.example")};
    fanOutQuery(out, batch);
    EXPECT_EQ(dropped.load(), 0u);
    hub.Flush();
    EXPECT_EQ(api::testing::TakeRecords(*live).size(), 1u);
}

TEST(OnNetworkChanged, TheSystemResolversAreReadAgainWithoutAHandler) {
    base::FakeClock clock;
    int reads = 0;
    // The fake clock is never advanced, so the ten seconds do not run out and the second read can
    // only come from the invalidation.
    sysdns::SystemResolverCache system([&] { ++reads; return sysdns::ResolverList{}; }, std::chrono::seconds(10),
                                       clock);
    system.Lookup();
    // An empty reference stands for the time before the handler is built; the hook must skip it,
    // not dereference it.
    HandlerRef none{nullptr};
    onNetworkChanged(system, none);
    system.Lookup();
    EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace wardlet::wardletd
