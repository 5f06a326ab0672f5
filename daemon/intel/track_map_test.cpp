#include "intel/track_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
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


// The rule written out plainly, slot by slot: keys take slots in turn until
// the limit, then each new key takes the slot of the stalest of the sample.
class EvictionModel {
public:
    explicit EvictionModel(std::size_t limit) : limit_(limit) {}

    // The key's slot, and whether it is new.
    std::pair<std::size_t, bool> track(const std::string& key) {
        if (auto it = where_.find(key); it != where_.end()) return {it->second, false};
        std::size_t slot = keys_.size();
        if (slot >= limit_) {
            const std::size_t n = lasts_.size(), sample = std::min(n, kEvictionSample);
            slot = cursor_;
            for (std::size_t i = 1, at = cursor_; i < sample; ++i) {
                at = at + 1 == n ? 0 : at + 1;
                if (lasts_[at] < lasts_[slot]) slot = at;
            }
            cursor_ = (cursor_ + sample) % n;
            where_.erase(keys_[slot]);
            keys_[slot] = key;
        } else {
            keys_.push_back(key);
            lasts_.push_back(0);
        }
        where_[key] = slot;
        lasts_[slot] = 0;
        return {slot, true};
    }
    void seen(std::size_t slot, std::int64_t at) { lasts_[slot] = at; }
    bool contains(const std::string& key) const { return where_.contains(key); }
    std::size_t size() const { return where_.size(); }

private:
    std::size_t limit_;
    std::vector<std::string> keys_;
    std::vector<std::int64_t> lasts_;
    std::map<std::string, std::size_t> where_;
    std::size_t cursor_ = 0;
};

TEST(TrackMapModel, KeepsTheSameKeysAsTheRuleOverARandomStream) {
    struct Track {
        std::string key;  // the key the record was made for
        StringSet subs;   // a member that owns memory, as the trackers' do
    };
    for (std::size_t limit : {1, 2, 7, 64, 100, 300}) {
        SCOPED_TRACE(limit);
        TrackMap<Track> map(limit);
        EvictionModel model(limit);
        std::mt19937_64 rng(limit);
        for (int step = 0; step < 20000; ++step) {
            // Short keys and long ones, so a reused slot's text both fits and grows.
            std::string key = "k" + std::to_string(rng() % (limit * 3 + 5)) + (rng() % 7 == 0 ? std::string(40, 'x') : "");
            auto ref = map.track(key);
            auto [slot, fresh] = model.track(key);
            ASSERT_EQ(ref.fresh, fresh) << "step " << step;
            if (fresh) {
                ASSERT_TRUE(ref.track.key.empty() && ref.track.subs.empty() && ref.last == 0) << "step " << step;
                ref.track.key = key;
                ref.track.subs.insert(key);
            }
            ASSERT_EQ(ref.track.key, key) << "step " << step;
            const auto at = static_cast<std::int64_t>(step + static_cast<int>(rng() % 50));
            ref.last = at;
            model.seen(slot, at);
            ASSERT_EQ(map.size(), model.size());
            std::string other = "k" + std::to_string(rng() % (limit * 3 + 5));
            ASSERT_EQ(map.contains(other), model.contains(other)) << other << " at step " << step;
        }
    }
}

}  // namespace
}  // namespace wardlet::intel
