/*
 * Checks the index through its public calls: rows go in through a Builder, and answers come back
 * by Contains, ContainsIn and ForEach. The first two tests repeat their checks under several hash
 * functions, from one that gives every name the same value to the Bloom filter's h1, so that
 * collisions cannot change an answer. The later ones build an index from another and ask an empty
 * one. Within a check the same hash function must serve both building and asking, or listed names
 * would be missed.
 */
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
using Added = GravityIndex::Builder::Added;
constexpr Added kFailed = Added::kFailed;

// One row as Add takes it; an absent list stands for a row whose id is not an integer.
struct Row {
    std::string domain;
    std::optional<std::int64_t> list;
};

// Every name gets the same hash, so every lookup lands on the same slot and
// tag as every listed name and only the stored bytes can tell them apart.
constexpr std::uint64_t kSameHash = 0x5eed;

// Uses EXPECT, since gtest's ASSERT macros need a function returning void. A failed build can thus
// come back as null, and the caller must check before using it.
std::shared_ptr<const GravityIndex> build(const std::vector<Row>& rows, std::uint64_t (*hash)(std::string_view),
                                          std::size_t expected) {
    GravityIndex::Builder b(expected);
    for (const auto& r : rows) EXPECT_NE(b.Add(r.domain, hash(r.domain), r.list), kFailed) << r.domain;
    auto index = b.Finish();
    EXPECT_TRUE(index);
    return index;
}

std::uint64_t sameHash(std::string_view) { return kSameHash; }
std::uint64_t realHash(std::string_view name) { return bloomHashes(name).h1; }
// Eight values only: long probe runs in a table that is mostly collisions.
std::uint64_t tinyHash(std::string_view name) { return bloomHashes(name).h1 & 7; }

TEST(GravityIndex, NamesSharingAHashWithAListedOneAreNotListed) {
    // 308 bytes, past the 254 that the one-byte length can hold, so this name takes the long entry
    // form. Its twin differs only at byte 150, which a comparison of length or prefix alone would
    // miss.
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
    // The scoped asks pass ids such as {9, 3} out of order, since only the ids held by a name have
    // to be sorted.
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
        // Eight rows, with a.com and b.com twice each, leave six names. The empty name is one of
        // them.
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
    // The fixed seed gives the same names on each run, so a failure can be repeated.
    std::mt19937_64 rng(11);
    auto name = [&rng] {
        std::string s;
        // One to twelve letters out of four: short names come up again and again, so the questions
        // below meet listed names as well as unlisted ones.
        std::size_t len = 1 + rng() % 12;
        for (std::size_t i = 0; i < len; ++i) s += static_cast<char>('a' + rng() % 4);
        return s;
    };
    std::map<std::string, std::set<std::int64_t>> want;
    for (int i = 0; i < 3000; ++i) want[name()].insert(static_cast<std::int64_t>(rng() % 5));
    for (auto hash : {tinyHash, realHash}) {
        GravityIndex::Builder b(want.size());
        // The map yields a name's ids one after another, so repeated rows take the Same path in
        // Add and skip the table.
        for (const auto& [d, ids] : want) {
            for (std::int64_t id : ids) ASSERT_NE(b.Add(d, hash(d), id), kFailed);
        }
        auto index = b.Finish();
        ASSERT_TRUE(index);
        EXPECT_EQ(index->Size(), want.size());
        for (int i = 0; i < 6000; ++i) {
            std::string n = name();
            // Ids 0 to 5, while the rows use only 0 to 4: asking for 5 must fail even for a listed
            // name.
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
        // Comparing whole maps catches a missing name, an extra one and a wrong set alike.
        EXPECT_EQ(seen, want);
    }
}

using Rows = std::map<std::string, IDs>;

// Copies names and ids out, because the views passed by ForEach point into the index. The map also
// sorts them, so results compare regardless of insertion order.
Rows rowsOf(const GravityIndex& index) {
    Rows out;
    index.ForEach([&](std::string_view d, std::span<const std::int64_t> ids) {
        out[std::string(d)].assign(ids.begin(), ids.end());
    });
    return out;
}

// An index made from another shares its names and leaves it as it was: a
// list added, then lists dropped, each step seen only in the new index.
TEST(GravityIndex, BuiltFromAnotherLeavesItUnchanged) {
    GravityIndex::Builder first(4);
    for (auto d : {"a.com", "b.com", "c.com"}) ASSERT_EQ(first.Add(d, tinyHash(d), 1), Added::kNewName);
    // c.com came in between, so this row finds b.com through the table and reloads {1} before
    // adding 2. The next row follows directly and only extends the ids in progress, to {1, 2, 4}.
    ASSERT_EQ(first.Add("b.com", tinyHash("b.com"), 2), Added::kKnownName) << "met again after others";
    ASSERT_EQ(first.Add("b.com", tinyHash("b.com"), 4), Added::kKnownName);
    auto base = first.Finish();

    // One row changes a name that base holds, the other brings a new one: the first needs a new
    // set number, the second an entry in a block of the builder's own.
    GravityIndex::Builder more(*base);
    EXPECT_EQ(more.Add("c.com", tinyHash("c.com"), 3), Added::kKnownName);
    EXPECT_EQ(more.Add("d.com", tinyHash("d.com"), 3), Added::kNewName);
    auto added = more.Finish();
    ASSERT_TRUE(added);
    EXPECT_EQ(rowsOf(*added), (Rows{{"a.com", {1}}, {"b.com", {1, 2, 4}}, {"c.com", {1, 3}}, {"d.com", {3}}}));
    // base keeps its own slots and set numbers, so neither the 3 on c.com nor d.com may show here.
    EXPECT_EQ(rowsOf(*base), (Rows{{"a.com", {1}}, {"b.com", {1, 2, 4}}, {"c.com", {1}}}));
    EXPECT_FALSE(base->Contains("d.com", tinyHash("d.com")));
    EXPECT_TRUE(added->ContainsIn("d.com", tinyHash("d.com"), IDs{3}));

    // d.com is only on list 3, so Drop fails and leaves the builder spent, which Finish reports as
    // null.
    GravityIndex::Builder without3(*added);
    EXPECT_FALSE(without3.Drop(IDs{3})) << "d.com would be on no list";
    EXPECT_FALSE(without3.Finish());
    GravityIndex::Builder without1(*added);
    EXPECT_FALSE(without1.Drop(IDs{1})) << "a.com would be on no list";
    GravityIndex::Builder keepAll(*added);
    // No name is on list 9, so each set keeps its number and the result equals its base.
    ASSERT_TRUE(keepAll.Drop(IDs{9}));
    auto same = keepAll.Finish();
    ASSERT_TRUE(same);
    EXPECT_EQ(rowsOf(*same), rowsOf(*added));

    // Giving a.com and b.com list 3 first leaves every name with another list once 1 is gone.
    GravityIndex::Builder twoLists(*added);
    ASSERT_EQ(twoLists.Add("a.com", tinyHash("a.com"), 3), Added::kKnownName);
    ASSERT_EQ(twoLists.Add("b.com", tinyHash("b.com"), 3), Added::kKnownName);
    // The set {1} is still interned from the base, and dropping 1 empties it, but no name uses it
    // any more. Drop must fail only for sets in use, so this succeeds.
    ASSERT_TRUE(twoLists.Drop(IDs{1}));
    auto dropped = twoLists.Finish();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(rowsOf(*dropped), (Rows{{"a.com", {3}}, {"b.com", {2, 3, 4}}, {"c.com", {3}}, {"d.com", {3}}}));
    EXPECT_FALSE(dropped->ContainsIn("c.com", tinyHash("c.com"), IDs{1}));
    // The source index still answers for list 1 after the drop.
    EXPECT_TRUE(added->ContainsIn("c.com", tinyHash("c.com"), IDs{1}));
}

TEST(GravityIndex, EmptyIndexHoldsNothing) {
    // The index outlives the temporary builder, as Finish hands over ownership. With no names
    // held, a lookup returns before it reads the table.
    auto index = GravityIndex::Builder(0).Finish();
    ASSERT_TRUE(index);
    EXPECT_EQ(index->Size(), 0u);
    EXPECT_FALSE(index->Contains("a.com", realHash("a.com")));
    EXPECT_FALSE(index->ContainsIn("a.com", realHash("a.com"), IDs{1}));
}

}  // namespace
}  // namespace wardlet::store
