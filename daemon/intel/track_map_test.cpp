#include "intel/track_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace wardlet::intel {
namespace {

std::string keyOf(std::size_t i) { return "10.0.0.1|k" + std::to_string(i) + ".example"; }

struct Row {
    const char* name;
    std::size_t limit;
    std::vector<std::int64_t> lasts;  // of keys 0.. in the order added
    std::vector<std::size_t> seenAgain;  // keys asked again (last 1000) before the new ones
    std::size_t added;                   // new keys after them
    std::vector<std::size_t> evicted;    // the keys gone at the end

    friend void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }
};

class Eviction : public ::testing::TestWithParam<Row> {};

TEST_P(Eviction, DropsTheKeySeenLongestAgoInEachSample) {
    const Row& row = GetParam();
    TrackMap<int> map(row.limit);
    for (std::size_t i = 0; i < row.lasts.size(); ++i) {
        auto ref = map.track(keyOf(i));
        ASSERT_TRUE(ref.fresh);
        ref.track = static_cast<int>(i);
        ref.last = row.lasts[i];
    }
    for (std::size_t i : row.seenAgain) {
        auto ref = map.track(keyOf(i));
        ASSERT_FALSE(ref.fresh);
        EXPECT_EQ(ref.track, static_cast<int>(i));
        ref.last = 1000;
    }
    for (std::size_t i = 0; i < row.added; ++i) {
        auto ref = map.track("new" + std::to_string(i));
        ASSERT_TRUE(ref.fresh);
        EXPECT_EQ(ref.track, 0);
        EXPECT_EQ(ref.last, 0);
        ref.last = 2000 + static_cast<std::int64_t>(i);
    }
    EXPECT_EQ(map.size(), std::min(row.limit, row.lasts.size() + row.added));
    for (std::size_t i = 0; i < row.lasts.size(); ++i) {
        const bool gone = std::find(row.evicted.begin(), row.evicted.end(), i) != row.evicted.end();
        EXPECT_EQ(map.contains(keyOf(i)), !gone) << "key " << i;
    }
    for (std::size_t i = 0; i < row.added; ++i) EXPECT_TRUE(map.contains("new" + std::to_string(i))) << i;
}

// Times: 200 everywhere but the ones set below.
std::vector<std::int64_t> lastsWith(std::size_t n, std::vector<std::pair<std::size_t, std::int64_t>> set) {
    std::vector<std::int64_t> out(n, 200);
    for (auto [i, t] : set) out[i] = t;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    TrackMap, Eviction,
    ::testing::Values(
        Row{"RoomLeftEvictsNothing", 8, {5, 6, 7}, {}, 3, {}},
        Row{"TheStalestGoes", 4, {40, 10, 30, 20}, {}, 1, {1}},
        Row{"OnEqualTimesTheFirstMetGoes", 4, {5, 5, 5, 5}, {}, 1, {0}},
        Row{"AKeyAskedAgainIsKept", 4, {1, 2, 3, 4}, {0}, 1, {1}},
        Row{"EachNewKeyEvictsOne", 4, {1, 2, 3, 4}, {}, 3, {0, 1, 2}},
        // A sample is 64 entries from the cursor: the first takes the stalest
        // of keys 0-63, the next one of 64-127.
        Row{"TheSampleIsBoundedAndMovesOn", 130, lastsWith(130, {{63, 50}, {100, 0}}), {}, 2, {63, 100}},
        Row{"OneSampleLooksAtNoMoreThan64", 130, lastsWith(130, {{63, 50}, {100, 0}}), {}, 1, {63}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(TrackMapRefs, ARecordAndItsTimeStayWithTheirKeyAcrossEvictions) {
    TrackMap<std::string> map(3);
    for (int i = 0; i < 50; ++i) {
        auto ref = map.track("key" + std::to_string(i));
        ref.track = "value" + std::to_string(i);
        ref.last = i;
    }
    for (int i = 47; i < 50; ++i) {
        auto ref = map.track("key" + std::to_string(i));
        EXPECT_FALSE(ref.fresh);
        EXPECT_EQ(ref.track, "value" + std::to_string(i));
        EXPECT_EQ(ref.last, i);
    }
}

}  // namespace
}  // namespace wardlet::intel
