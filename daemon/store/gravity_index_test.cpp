#include "store/gravity_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/bloom.hpp"

namespace wardlet::store {
namespace {

using IDs = std::vector<std::int64_t>;

struct Row {
    std::string domain;
    std::optional<std::int64_t> list;
};

// Every name gets the same hash, so every lookup lands on the same slot and
// tag as every listed name and only the stored bytes can tell them apart.
constexpr std::uint64_t kSameHash = 0x5eed;

std::shared_ptr<const GravityIndex> build(const std::vector<Row>& rows, std::uint64_t (*hash)(std::string_view),
                                          std::size_t expected) {
    GravityIndex::Builder b(expected);
    for (const auto& r : rows) EXPECT_TRUE(b.Add(r.domain, hash(r.domain), r.list)) << r.domain;
    auto index = b.Finish();
    EXPECT_TRUE(index);
    return index;
}

std::uint64_t sameHash(std::string_view) { return kSameHash; }
std::uint64_t realHash(std::string_view name) { return bloomHashes(name).h1; }
// Eight values only: long probe runs in a table that is mostly collisions.
std::uint64_t tinyHash(std::string_view name) { return bloomHashes(name).h1 & 7; }

TEST(GravityIndex, NamesSharingAHashWithAListedOneAreNotListed) {
    const std::string longName = std::string(300, 'x') + ".example";
    std::string longOther = longName;
    longOther[150] = 'y';
    const std::vector<Row> rows = {
        {"a.com", 1},         {"b.com", 2},  {"b.com", 3},      {"c.com", std::nullopt},
        {longName, 4},        {"", 5},       {"d.com", 6},      {"a.com", 7},  // a.com again, later
    };
    struct Ask {
        const char* what;
        std::string name;
        std::optional<IDs> ids;  // none: Contains
        bool want;
    };
    const std::vector<Ask> asks = {
        {"listed", "a.com", std::nullopt, true},
        {"listed on two lists", "b.com", std::nullopt, true},
        {"a prefix of a listed name", "a.co", std::nullopt, false},
        {"a listed name as prefix", "a.comx", std::nullopt, false},
        {"same length, one byte apart", "a.con", std::nullopt, false},
        {"another case", "A.com", std::nullopt, false},
        {"the empty name, listed", "", std::nullopt, true},
        {"a long name", longName, std::nullopt, true},
        {"a long name one byte apart", longOther, std::nullopt, false},
        {"in one of the lists", "b.com", IDs{9, 3}, true},
        {"in none of the lists", "b.com", IDs{1, 4}, false},
        {"ids of a row met later merged", "a.com", IDs{7}, true},
        {"and the first one kept", "a.com", IDs{1}, true},
        {"a row whose id is no integer", "c.com", std::nullopt, true},
        {"cannot match any id", "c.com", IDs{0}, false},
        {"unlisted, scoped", "e.com", IDs{1, 2, 3}, false},
    };
    for (auto hash : {sameHash, tinyHash, realHash}) {
        // Sized for one name: every table grows several times on the way.
        auto index = build(rows, hash, 1);
        ASSERT_TRUE(index);
        EXPECT_EQ(index->Size(), 6u) << "a domain counts once";
        for (const auto& a : asks) {
            bool got = a.ids ? index->ContainsIn(a.name, hash(a.name), *a.ids)
                             : index->Contains(a.name, hash(a.name));
            EXPECT_EQ(got, a.want) << a.what;
        }
    }
}

// Random names against a plain set: every listed name is found with exactly
// its lists, no other name is, however many of them collide.
TEST(GravityIndex, AgreesWithASetOverRandomNames) {
    std::mt19937_64 rng(11);
    auto name = [&rng] {
        std::string s;
        std::size_t len = 1 + rng() % 12;
        for (std::size_t i = 0; i < len; ++i) s += static_cast<char>('a' + rng() % 4);
        return s;
    };
    std::map<std::string, std::set<std::int64_t>> want;
    for (int i = 0; i < 3000; ++i) want[name()].insert(static_cast<std::int64_t>(rng() % 5));
    for (auto hash : {tinyHash, realHash}) {
        GravityIndex::Builder b(want.size());
        for (const auto& [d, ids] : want) {
            for (std::int64_t id : ids) ASSERT_TRUE(b.Add(d, hash(d), id));
        }
        auto index = b.Finish();
        ASSERT_TRUE(index);
        EXPECT_EQ(index->Size(), want.size());
        for (int i = 0; i < 6000; ++i) {
            std::string n = name();
            std::int64_t id = static_cast<std::int64_t>(rng() % 6);
            auto it = want.find(n);
            EXPECT_EQ(index->Contains(n, hash(n)), it != want.end()) << n;
            EXPECT_EQ(index->ContainsIn(n, hash(n), IDs{id}), it != want.end() && it->second.contains(id))
                << n << " in " << id;
        }
        std::map<std::string, std::set<std::int64_t>> seen;
        index->ForEach([&](std::string_view d, std::span<const std::int64_t> ids) {
            EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
            seen[std::string(d)].insert(ids.begin(), ids.end());
        });
        EXPECT_EQ(seen, want);
    }
}

TEST(GravityIndex, EmptyIndexHoldsNothing) {
    auto index = GravityIndex::Builder(0).Finish();
    ASSERT_TRUE(index);
    EXPECT_EQ(index->Size(), 0u);
    EXPECT_FALSE(index->Contains("a.com", realHash("a.com")));
    EXPECT_FALSE(index->ContainsIn("a.com", realHash("a.com"), IDs{1}));
}

}  // namespace
}  // namespace wardlet::store
