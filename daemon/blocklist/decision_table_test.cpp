#include "blocklist/decision_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace wardlet::blocklist {
namespace {

// Random puts, updates and erases against a plain map; hashes are cut to a
// few bits so probe chains collide and wrap and deletions have to shift.
TEST(DecisionTable, MatchesModel) {
    std::mt19937 rng(7);
    DecisionTable t;
    std::map<std::string, bool> model;
    auto hashOf = [](const std::string& k) {
        return static_cast<std::uint64_t>(std::hash<std::string>{}(k) % 97) << 6;
    };
    for (int step = 0; step < 40000; ++step) {
        std::string key = "k" + std::to_string(rng() % 600) + ".example";
        auto h = hashOf(key);
        switch (rng() % 4) {
            case 0:
                t.erase(key, h);
                model.erase(key);
                break;
            default: {
                bool v = rng() % 2;
                t.put(key, h, v, 100000);
                model[key] = v;
            }
        }
        if (step % 499 == 0) {
            ASSERT_EQ(t.size(), model.size()) << step;
            for (const auto& [k, v] : model) ASSERT_EQ(t.find(k, hashOf(k)), v) << k;
        }
        ASSERT_EQ(t.find(key, h), model.contains(key) ? std::optional<bool>(model[key]) : std::nullopt);
    }
}

TEST(DecisionTable, LimitDropsOne) {
    DecisionTable t;
    for (int i = 0; i < 50; ++i) t.put("k" + std::to_string(i), static_cast<std::uint64_t>(i) << 6, true, 10);
    EXPECT_EQ(t.size(), 10u);
    EXPECT_EQ(t.find("k49", std::uint64_t{49} << 6), true);
    // Updating a held key at the limit drops nothing.
    t.put("k49", std::uint64_t{49} << 6, false, 10);
    EXPECT_EQ(t.size(), 10u);
    EXPECT_EQ(t.find("k49", std::uint64_t{49} << 6), false);
}

// A table at its limit where every insert evicts, with keys of many lengths,
// so that the key bytes are reclaimed over and over: each key reads back its
// own value, and exactly limit keys are held.
TEST(DecisionTable, ChurnAtTheLimit) {
    constexpr std::size_t kLimit = 300;
    constexpr int kKeys = 50000;
    DecisionTable t;
    auto keyOf = [](int i) { return "name" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'x'); };
    auto hashOf = [](const std::string& k) {
        return static_cast<std::uint64_t>(std::hash<std::string>{}(k) % 1021) << 6;
    };
    for (int i = 0; i < kKeys; ++i) {
        std::string key = keyOf(i);
        t.put(key, hashOf(key), i % 3 == 0, kLimit);
        ASSERT_EQ(t.find(key, hashOf(key)), i % 3 == 0) << key;
    }
    EXPECT_EQ(t.size(), kLimit);
    std::size_t held = 0;
    for (int i = 0; i < kKeys; ++i) {
        std::string key = keyOf(i);
        if (auto v = t.find(key, hashOf(key))) {
            ++held;
            ASSERT_EQ(*v, i % 3 == 0) << key;
        }
    }
    EXPECT_EQ(held, kLimit);
}

}  // namespace
}  // namespace wardlet::blocklist
