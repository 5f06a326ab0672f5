#include "wardletd/hooks.hpp"

#include <gtest/gtest.h>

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
    store::QueryChannel channel(1);
    std::atomic<std::uint64_t> dropped{0};
    api::Hub hub;
    auto live = hub.Subscribe();
    int observed = 0;
    FanOut out{.channel = &channel, .dropped = dropped, .observe = [&](const model::Query&) { ++observed; }, .hub = hub};

    fanOutQuery(out, query("one.example"));
    fanOutQuery(out, query("two.example"));

    EXPECT_EQ(channel.Size(), 1u);
    EXPECT_EQ(dropped.load(), 1u);
    EXPECT_EQ(observed, 2);
    hub.Flush();
    std::vector<api::Hub::Entry> got;
    EXPECT_EQ(live->Take(got), 2u);
}

TEST(FanOutQuery, WithoutAChannelNothingIsCountedDropped) {
    std::atomic<std::uint64_t> dropped{0};
    api::Hub hub;
    auto live = hub.Subscribe();
    FanOut out{.channel = nullptr, .dropped = dropped, .observe = {}, .hub = hub};
    fanOutQuery(out, query("one.example"));
    EXPECT_EQ(dropped.load(), 0u);
    hub.Flush();
    std::vector<api::Hub::Entry> got;
    EXPECT_EQ(live->Take(got), 1u);
}

TEST(OnNetworkChanged, TheSystemResolversAreReadAgainWithoutAHandler) {
    base::FakeClock clock;
    int reads = 0;
    sysdns::SystemResolverCache system([&] { ++reads; return sysdns::ResolverList{}; }, std::chrono::seconds(10),
                                       clock);
    system.Lookup();
    HandlerRef none{nullptr};
    onNetworkChanged(system, none);
    system.Lookup();
    EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace wardlet::wardletd
