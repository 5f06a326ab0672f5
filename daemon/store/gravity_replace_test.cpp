#include "store/gravity_replace.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/gravity.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::store {
namespace {

TEST(GravityReplace, SortMatchesSqliteOrderAndDropsDuplicates) {
    std::vector<std::string> texts = {
        "abcdefgh.com", "abcdefgh.co",  "abcdefgh",   "abcdefg",   "b",         "a",
        "abcdefgh.com", "\xc3\xa9t\xc3\xa9.fr", "z-z.io", "abcdefgh-x", "abcdefgg.zz", "a.b",
        "ABC.com",      "0day.net",    "a",         "abcdefgh.c",
        // Sharing their first sixteen bytes.
        "abcdefghijklmnop.b", "abcdefghijklmnop", "abcdefghijklmnop.a", "abcdefghijklmnop-",
    };
    std::vector<std::string_view> views(texts.begin(), texts.end());
    sortDomains(views);

    auto db = std::move(*sqlite::Db::Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    ASSERT_TRUE(db.Exec("CREATE TABLE t (d TEXT PRIMARY KEY) WITHOUT ROWID").has_value());
    auto ins = std::move(*db.Prepare("INSERT OR IGNORE INTO t VALUES (?)"));
    for (const auto& t : texts) {
        ASSERT_TRUE(ins.Bind(1, t).Run().has_value());
        ins.Reset();
    }
    auto sel = std::move(*db.Prepare("SELECT d FROM t ORDER BY d"));
    std::vector<std::string> want;
    while (*sel.Step()) want.push_back(sel.Text(0));
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), want);
}

std::set<std::pair<std::string, std::int64_t>> rows(const std::filesystem::path& dir) {
    auto db = std::move(*sqlite::Db::Open((dir / "gravity.db").string(), SQLITE_OPEN_READWRITE));
    auto sel = std::move(*db.Prepare("SELECT domain, list_id FROM gravity"));
    std::set<std::pair<std::string, std::int64_t>> out;
    while (*sel.Step()) out.emplace(sel.Text(0), sel.Int(1));
    return out;
}

// Random overlapping sets on three lists, replaced in turn: the table holds
// exactly the last set of each list, and the filter published by each
// Replace is bit for bit the one a rebuild from the database gives.
TEST(GravityReplace, DifferenceWritesEndInTheSameRowsAndFilterAsARebuild) {
    testing::TempDir tmp;
    std::mt19937_64 rng(7);
    std::vector<std::string> pool;
    for (int i = 0; i < 400; ++i) pool.push_back("n" + std::to_string(i) + ".example");
    std::map<std::int64_t, std::set<std::string>> want;
    std::vector<std::uint64_t> lastBits;
    {
        auto g = std::move(*OpenGravity(tmp.path()));
        for (int round = 0; round < 12; ++round) {
            std::int64_t list = 1 + static_cast<std::int64_t>(rng() % 3);
            std::set<std::string> set;
            std::size_t size = rng() % 300;
            while (set.size() < size) set.insert(pool[rng() % pool.size()]);
            ASSERT_TRUE(g->Replace(list, set).has_value()) << "round " << round;
            want[list] = set;

            std::set<std::pair<std::string, std::int64_t>> expect;
            for (const auto& [id, s] : want) {
                for (const auto& d : s) expect.emplace(d, id);
            }
            ASSERT_EQ(rows(tmp.path()), expect) << "round " << round;
            auto loaded = g->Loaded();
            ASSERT_EQ((*loaded)[list], static_cast<std::int64_t>(size));
        }
        auto bloom = g->Bloom();
        ASSERT_TRUE(bloom);
        lastBits.assign(bloom->Bits().begin(), bloom->Bits().end());
        std::set<std::string> distinct;
        for (const auto& [id, s] : want) distinct.insert(s.begin(), s.end());
        EXPECT_EQ(bloom->Count(), distinct.size());
    }
    auto reopened = std::move(*OpenGravity(tmp.path()));
    auto rebuilt = reopened->Bloom();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(std::vector<std::uint64_t>(rebuilt->Bits().begin(), rebuilt->Bits().end()), lastBits);
}

using IndexRows = std::map<std::string, std::vector<std::int64_t>>;

IndexRows indexRows(const GravityIndex& index) {
    IndexRows out;
    index.ForEach([&](std::string_view d, std::span<const std::int64_t> ids) {
        out[std::string(d)].assign(ids.begin(), ids.end());
    });
    return out;
}

// New lists and removed lists take their next view from the published one
// instead of a scan: after every step it is the view a rebuild from the file
// gives, filter bit for bit and index row for row.
TEST(GravityReplace, ViewsDerivedWithoutAScanMatchARebuild) {
    testing::TempDir tmp;
    std::mt19937_64 rng(5);
    std::vector<std::string> pool;
    for (int i = 0; i < 300; ++i) pool.push_back("p" + std::to_string(i) + ".example");
    auto g = std::move(*OpenGravity(tmp.path()));
    std::set<std::int64_t> loaded;
    for (int step = 0; step < 16; ++step) {
        std::int64_t list = 1 + static_cast<std::int64_t>(rng() % 6);
        if (step % 4 == 3 && !loaded.empty()) {
            std::vector<std::int64_t> gone(loaded.begin(), std::next(loaded.begin(), 1 + rng() % loaded.size()));
            gone.push_back(99);  // never loaded
            ASSERT_TRUE(g->RemoveLists(gone).has_value());
            for (auto id : gone) loaded.erase(id);
        } else {
            std::set<std::string> set;
            std::size_t size = 1 + rng() % 200;
            while (set.size() < size) set.insert(pool[rng() % pool.size()]);
            ASSERT_TRUE(g->Replace(list, set).has_value());
            loaded.insert(list);
        }
        auto fromFile = std::move(*OpenGravity(tmp.path()));
        auto bloom = g->Bloom();
        auto want = fromFile->Bloom();
        ASSERT_TRUE(bloom && want) << "step " << step;
        EXPECT_EQ(std::vector<std::uint64_t>(bloom->Bits().begin(), bloom->Bits().end()),
                  std::vector<std::uint64_t>(want->Bits().begin(), want->Bits().end()))
            << "step " << step;
        EXPECT_EQ(bloom->Count(), want->Count()) << "step " << step;
        EXPECT_EQ(indexRows(*g->Index()), indexRows(*fromFile->Index())) << "step " << step;
    }
}

// Each kind of step, in turn over one database: after each, the table holds
// exactly the lists' sets, and the published view (derived from the last one,
// or built beside the writes) is the view a rebuild from the file gives,
// filter bit for bit and index row for row. The sets are sized so that the
// filter grows and shrinks along the way.
TEST(GravityReplace, EachKindOfStepEndsInTheRowsAndViewOfARebuild) {
    auto names = [](int from, int to) {
        std::set<std::string> out;
        for (int i = from; i < to; ++i) out.insert("s" + std::to_string(i) + ".example");
        return out;
    };
    struct Step {
        const char* name;
        std::int64_t list;                 // replaced with set, unless removing
        std::set<std::string> set;
        std::vector<std::int64_t> remove;  // lists removed at once
    };
    const std::vector<Step> steps = {
        {"list added to an empty database", 1, names(0, 80), {}},
        {"list added sharing names, the filter grows", 2, names(40, 160), {}},
        {"list replaced with overlap", 1, names(20, 100), {}},
        {"list replaced by a disjoint set", 2, names(200, 260), {}},
        {"large list over names of both", 3, names(0, 300), {}},
        {"removed, some of its names go", 0, {}, {3}},
        {"list holding only names of another", 5, names(20, 100), {}},
        {"removed, every name stays, the filter shrinks", 0, {}, {5}},
        {"removed with a list never loaded", 0, {}, {1, 99}},
        {"last list removed", 0, {}, {2}},
        {"list added to the emptied database", 6, names(0, 10), {}},
    };
    testing::TempDir tmp;
    auto g = std::move(*OpenGravity(tmp.path()));
    std::map<std::int64_t, std::set<std::string>> want;
    for (const auto& step : steps) {
        if (step.remove.empty()) {
            ASSERT_TRUE(g->Replace(step.list, step.set).has_value()) << step.name;
            want[step.list] = step.set;
        } else {
            ASSERT_TRUE(g->RemoveLists(step.remove).has_value()) << step.name;
            for (auto id : step.remove) want.erase(id);
        }
        std::set<std::pair<std::string, std::int64_t>> expect;
        for (const auto& [id, set] : want) {
            for (const auto& d : set) expect.emplace(d, id);
        }
        EXPECT_EQ(rows(tmp.path()), expect) << step.name;
        auto fromFile = std::move(*OpenGravity(tmp.path()));
        auto bloom = g->Bloom();
        auto built = fromFile->Bloom();
        ASSERT_TRUE(bloom && built) << step.name;
        EXPECT_EQ(bloom->Mask(), built->Mask()) << step.name;
        EXPECT_EQ(std::vector<std::uint64_t>(bloom->Bits().begin(), bloom->Bits().end()),
                  std::vector<std::uint64_t>(built->Bits().begin(), built->Bits().end()))
            << step.name;
        EXPECT_EQ(bloom->Count(), built->Count()) << step.name;
        EXPECT_EQ(indexRows(*g->Index()), indexRows(*fromFile->Index())) << step.name;
    }
}

}  // namespace
}  // namespace wardlet::store
