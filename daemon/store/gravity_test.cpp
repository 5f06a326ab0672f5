/*
 * Tests the domain store through its public calls, against a real SQLite file in a temporary
 * directory. A typical test fills lists with Replace, then compares what Has and HasIn answer with
 * the published filter, the Loaded counts and, where needed, the rows themselves. Several tests
 * open a second connection to change the file directly, which is how they cause failed rebuilds,
 * damaged counts, vanished tables and refused writes. Such a change takes effect in memory only
 * through a later call on the store, so the order of tampering, write and lookup matters. The last
 * two tests run lookups on several threads while lists are being replaced.
 */
#include "store/gravity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "testing/temp_dir.hpp"

namespace wardlet::store {
namespace {

using Names = std::vector<std::string_view>;
using IDs = std::vector<std::int64_t>;

std::unique_ptr<Gravity> open(const std::filesystem::path& dir,
                              const base::Clock& clock = base::systemClock()) {
    auto g = OpenGravity(dir, clock);
    // The error is streamed only when the expectation fails, so a good result is never asked for
    // one. The caller then gets null, which tests can stop on with ASSERT_TRUE(g).
    EXPECT_TRUE(g.has_value()) << g.error().message();
    return g ? std::move(*g) : nullptr;
}

// A second connection, for looking at or tampering with the file the way
// something outside the daemon would.
sqlite::Db raw(const std::filesystem::path& dir) {
    // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database. The
    // busy timeout lets this connection wait up to five seconds for a lock the store holds, where
    // SQLite would otherwise report busy at once.
    auto db = sqlite::Db::Open((dir / "gravity.db").string(), SQLITE_OPEN_READWRITE,
                               {"PRAGMA busy_timeout=5000"});
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
}

// Reads the first column of the first row as an integer. A query without rows fails the test, so
// reading a column of one list also checks that the list's row exists.
std::int64_t scalar(sqlite::Db& db, const std::string& sql) {
    auto stmt = db.Prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    auto row = stmt->Step();
    EXPECT_TRUE(row.has_value() && *row) << sql;
    return stmt->Int(0);
}

// Makes every rebuild fail (SUM over loaded overflows), so no filter is
// published after the next change.
void breakRebuilds(const std::filesystem::path& dir) {
    auto db = raw(dir);
    // Each count is the largest 64-bit integer, so adding the two overflows and SQLite's SUM
    // returns an error instead of a number. The ids 900 and 901 are used by no test here. The
    // filter already published stays until the store's next write, so callers follow this with a
    // Remove.
    ASSERT_TRUE(db.Exec("INSERT INTO loaded VALUES (900, 9223372036854775807, 0),"
                        " (901, 9223372036854775807, 0)")
                    .has_value());
}

TEST(Gravity, OpenCreatesDirectoryTablesAndAnEmptyFilter) {
    testing::TempDir tmp;
    auto dir = tmp / "data" / "nested";
    auto g = open(dir);
    ASSERT_TRUE(g);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The umask can be read only by setting it, so the lambda sets zero and puts the old value
    // straight back. With a umask of 027 the expected mode is 0755 & ~027, which is 0750.
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    auto db = raw(dir);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('gravity','loaded')"), 2);
    auto loaded = g->Loaded();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->empty());
    auto bloom = g->Bloom();
    ASSERT_TRUE(bloom);
    EXPECT_EQ(bloom->Count(), 0u);
    // An empty store still publishes a filter, one that takes no memory; a null filter would mean
    // that a rebuild had failed.
    EXPECT_EQ(bloom->MemoryBytes(), 0u);
}

TEST(Gravity, OpenFailsWhenTheDirectoryIsAFile) {
    testing::TempDir tmp;
    // The temporary stream is destroyed at the end of this statement, so the regular file exists,
    // written and closed, before the store tries to use its path as a directory.
    std::ofstream(tmp / "file") << "x";
    auto g = OpenGravity(tmp / "file");
    ASSERT_FALSE(g.has_value());
    EXPECT_NE(g.error().message().find("not a directory"), std::string::npos) << g.error().message();
}

TEST(Gravity, EmptyGravityAnswersFromTheFilterAlone) {
    testing::TempDir tmp;
    auto g = open(tmp.path());
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(g->Has(Names{"ads.example.com", "example.com"}));
        // One lookup counts as one check however many names it carries: after the second pass,
        // with two names each time, the total is 2 and not 4. Equal skips show that the filter
        // settled every one of them.
        EXPECT_EQ(g->BloomStats().checks, static_cast<std::uint64_t>(i));
        EXPECT_EQ(g->BloomStats().skips, static_cast<std::uint64_t>(i));
    }
}

struct LookupRow {
    const char* name;
    Names names;
    std::optional<IDs> ids;  // none: Has, else HasIn
    bool want;
    // False for lookups without names, or with an id list that is present but empty: they are
    // answered before the filter is consulted, so the check counter must not move.
    bool screened;  // whether the lookup counts as a check
};

void checkLookups(Gravity& g, const std::vector<LookupRow>& rows, bool filtered) {
    for (const auto& r : rows) {
        // The counters run on over the store's whole life, so each row is judged by the difference
        // around its own lookup.
        auto before = g.BloomStats();
        bool got = r.ids ? g.HasIn(r.names, *r.ids) : g.Has(r.names);
        EXPECT_EQ(got, r.want) << r.name << (filtered ? " (filter)" : " (no filter)");
        auto after = g.BloomStats();
        // Without a published filter nothing may be counted, not even for rows that would be
        // screened otherwise.
        std::uint64_t grew = filtered && r.screened ? 1 : 0;
        EXPECT_EQ(after.checks - before.checks, grew) << r.name;
    }
}

TEST(Gravity, LookupsWithAndWithoutTheFilter) {
    // The store doesn't work out parent domains itself: x.a alone is not found although a is
    // listed, and the caller has to pass both names. Ids need no particular order, as the row with
    // 4 before 3 shows.
    const std::vector<LookupRow> rows = {
        {"name listed through its parent", {"x.a", "a"}, std::nullopt, true, true},
        {"second list domain", {"b"}, std::nullopt, true, true},
        {"unlisted name", {"x.a"}, std::nullopt, false, true},
        {"parent is not a child", {"c"}, std::nullopt, false, true},
        {"scoped to another list", {"a"}, IDs{4}, false, true},
        {"scoped to one of the lists", {"a"}, IDs{3, 4}, true, true},
        {"scoped, parent listed", {"y.b", "b"}, IDs{4, 3}, true, true},
        {"no names", {}, std::nullopt, false, false},
        {"scoped, no names", {}, IDs{3}, false, false},
        {"scoped, no ids", {"a"}, IDs{}, false, false},
    };
    testing::TempDir tmp;
    auto g = open(tmp.path());
    ASSERT_TRUE(g->Replace(3, std::vector<std::string>{"a", "b"}).has_value());
    ASSERT_TRUE(g->Bloom());
    checkLookups(*g, rows, true);

    breakRebuilds(tmp.path());
    // List 77 was never loaded, so the removal changes no rows and list 3 keeps a and b. It still
    // makes the store attempt a rebuild, which now fails, while the removal itself reports
    // success.
    ASSERT_TRUE(g->Remove(77).has_value());
    ASSERT_FALSE(g->Bloom()) << "a failed rebuild publishes no filter";
    // The same rows must give the same answers when the file is asked instead of the view.
    checkLookups(*g, rows, false);
}

TEST(Gravity, DamagedCountsNeverHideListedNames) {
    testing::TempDir tmp;
    auto g = open(tmp.path());
    ASSERT_TRUE(g->Replace(1, std::vector<std::string>{"a.com", "b.com"}).has_value());
    {
        auto db = raw(tmp.path());
        // A negative count makes the sum over loaded useless as a size for the filter. A filter
        // sized too small or left empty from it would rule out names that are listed.
        ASSERT_TRUE(db.Exec("UPDATE loaded SET count = -40 WHERE list_id = 1").has_value());
    }
    // Removing a list that doesn't exist leaves the two rows alone but brings the damaged count
    // into play.
    ASSERT_TRUE(g->Remove(9).has_value());
    auto bloom = g->Bloom();
    ASSERT_TRUE(bloom);
    EXPECT_EQ(bloom->Count(), 2u) << "sized by the rows instead";
    EXPECT_TRUE(g->Has(Names{"a.com"}));
    ASSERT_TRUE(g->Replace(2, std::vector<std::string>{"c.com"}).has_value());
    EXPECT_TRUE(g->Has(Names{"b.com"}));
    EXPECT_TRUE(g->Has(Names{"c.com"}));
}

TEST(Gravity, ReplaceMakesTheListExactlyTheSetAndRecordsCountAndTime) {
    testing::TempDir tmp;
    // Declared before the store, so it is destroyed after it; the store is given this clock by
    // reference.
    base::FakeClock clock;
    auto g = open(tmp.path(), clock);
    ASSERT_TRUE(g->Replace(1, std::vector<std::string>{"a.com", "b.com", "c.com", "b.com"}).has_value());
    // A different container type with no defined order: the result must not depend on the order in
    // which the caller's names arrive.
    ASSERT_TRUE(g->Replace(2, std::unordered_set<std::string>{"c.com", "d.com"}).has_value());
    auto loaded = g->Loaded();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, (std::map<std::int64_t, std::int64_t>{{1, 3}, {2, 2}}))
        << "a duplicate counts once";

    // Only list 1 is replaced after the clock moves, so its time must become the new one while
    // list 2 keeps a time 90 seconds older.
    clock.Advance(std::chrono::seconds(90));
    ASSERT_TRUE(g->Replace(1, std::vector<std::string>{"b.com"}).has_value());
    EXPECT_FALSE(g->Has(Names{"a.com"}));
    EXPECT_TRUE(g->Has(Names{"b.com"}));
    EXPECT_TRUE(g->Has(Names{"c.com"})) << "still on list 2";
    EXPECT_FALSE(g->HasIn(Names{"c.com"}, IDs{1}));
    EXPECT_TRUE(g->HasIn(Names{"d.com"}, IDs{2}));
    loaded = g->Loaded();
    EXPECT_EQ(*loaded, (std::map<std::int64_t, std::int64_t>{{1, 1}, {2, 2}}));

    auto db = raw(tmp.path());
    auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
    EXPECT_EQ(scalar(db, "SELECT updated FROM loaded WHERE list_id = 1"), now);
    EXPECT_EQ(scalar(db, "SELECT updated FROM loaded WHERE list_id = 2"), now - 90);
    // What is left is b.com on list 1, and c.com and d.com on list 2. The old rows a.com and c.com
    // of list 1 are gone.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM gravity"), 3);
}

TEST(Gravity, RemoveDropsOnlyThatList) {
    testing::TempDir tmp;
    auto g = open(tmp.path());
    ASSERT_TRUE(g->Replace(1, std::vector<std::string>{"a.com"}).has_value());
    ASSERT_TRUE(g->Replace(2, std::vector<std::string>{"b.com"}).has_value());
    // Removing an unknown list is a success without effect, not an error.
    ASSERT_TRUE(g->Remove(42).has_value()) << "never loaded";
    EXPECT_EQ(g->Loaded()->size(), 2u);
    ASSERT_TRUE(g->Remove(1).has_value());
    EXPECT_FALSE(g->Has(Names{"a.com"}));
    EXPECT_TRUE(g->Has(Names{"b.com"}));
    EXPECT_EQ(*g->Loaded(), (std::map<std::int64_t, std::int64_t>{{2, 1}}));
    EXPECT_EQ(g->Bloom()->Count(), 1u);
    ASSERT_TRUE(g->Remove(2).has_value());
    EXPECT_EQ(g->Bloom()->MemoryBytes(), 0u) << "empty again: the filter rules out every name";
}

TEST(Gravity, RemoveListsDropsSeveralAtOnce) {
    testing::TempDir tmp;
    auto g = open(tmp.path());
    for (std::int64_t id : {1, 2, 3}) {
        // Every list holds one name of its own and all.com, which has to survive for as long as
        // one of its lists does.
        ASSERT_TRUE(g->Replace(id, std::vector<std::string>{fmt::format("l{}.com", id), "all.com"}).has_value());
    }
    auto before = g->Bloom();
    ASSERT_TRUE(g->RemoveLists(IDs{}).has_value());
    // This compares pointers and not contents: the very same filter object must still be
    // published.
    EXPECT_EQ(g->Bloom(), before) << "nothing removed, nothing rebuilt";
    // Only list 2 remains, with l2.com and all.com, hence two names in the filter. The unknown id
    // 42 must not make the whole call fail.
    ASSERT_TRUE(g->RemoveLists(IDs{1, 3, 42}).has_value());
    EXPECT_FALSE(g->Has(Names{"l1.com"}));
    EXPECT_FALSE(g->Has(Names{"l3.com"}));
    EXPECT_TRUE(g->Has(Names{"l2.com"}));
    EXPECT_TRUE(g->HasIn(Names{"all.com"}, IDs{2}));
    EXPECT_FALSE(g->HasIn(Names{"all.com"}, IDs{1, 3}));
    EXPECT_EQ(*g->Loaded(), (std::map<std::int64_t, std::int64_t>{{2, 2}}));
    EXPECT_EQ(g->Bloom()->Count(), 2u) << "the filter was rebuilt from what is left";
}

TEST(Gravity, DomainOnTwoListsIsOneNameButSizesTwice) {
    testing::TempDir tmp;
    auto g = open(tmp.path());
    std::vector<std::string> shared;
    for (int i = 0; i < 60; ++i) shared.push_back("d" + std::to_string(i) + ".com");
    ASSERT_TRUE(g->Replace(1, shared).has_value());
    // The mask is one less than the filter's size, which is a power of two. Here 60 rows give
    // 1024.
    EXPECT_EQ(g->Bloom()->Mask() + 1, 1024u);
    ASSERT_TRUE(g->Replace(2, shared).has_value());
    auto bloom = g->Bloom();
    // The count is of distinct names, still 60, while the size follows the rows, so the second
    // list doubles the filter to 2048 without adding a name.
    EXPECT_EQ(bloom->Count(), 60u);
    EXPECT_EQ(bloom->Mask() + 1, 2048u) << "n = 120 rows";
}

TEST(Gravity, ReopenKeepsDataAndRebuildsTheFilter) {
    testing::TempDir tmp;
    std::vector<std::string> domains;
    for (int i = 0; i < 500; ++i) domains.push_back("host" + std::to_string(i) + ".example");
    {
        // The block ends the first store before the file is opened again, so everything checked
        // below comes from the file and not from memory.
        auto g = open(tmp.path());
        ASSERT_TRUE(g->Replace(7, domains).has_value());
        ASSERT_TRUE(g->Close().has_value());
    }
    auto g = open(tmp.path());
    EXPECT_EQ(*g->Loaded(), (std::map<std::int64_t, std::int64_t>{{7, 500}}));
    auto bloom = g->Bloom();
    ASSERT_TRUE(bloom);
    EXPECT_EQ(bloom->Count(), 500u);
    // Asks the filter directly. It may pass a name that isn't listed, but missing one that is
    // would hide it from lookups, so every stored name is tried.
    for (const auto& d : domains) ASSERT_TRUE(bloom->MayContain(d)) << d;
    EXPECT_TRUE(g->Has(Names{"www.host499.example", "host499.example"}));
    EXPECT_TRUE(g->HasIn(Names{"host0.example"}, IDs{7}));
}

// Lookups ask the file only while no view is published (here: after a
// failed rebuild); that is when they notice vanished tables.
TEST(Gravity, VanishedTablesAreRecreatedByALookup) {
    testing::TempDir tmp;
    auto g = open(tmp.path());
    ASSERT_TRUE(g->Replace(1, std::vector<std::string>{"a.com"}).has_value());
    EXPECT_TRUE(g->Has(Names{"a.com"}));
    breakRebuilds(tmp.path());
    ASSERT_TRUE(g->Remove(77).has_value());
    ASSERT_FALSE(g->Bloom());
    EXPECT_TRUE(g->Has(Names{"a.com"})) << "asked of the file";
    {
        auto db = raw(tmp.path());
        // Dropping loaded also removes the two overflowing rows, which is why the rebuild after
        // the later Replace succeeds.
        ASSERT_TRUE(db.Exec("DROP TABLE gravity; DROP TABLE loaded").has_value());
    }
    // The lookup has no way to report an error, so it answers false. The tables it recreates along
    // the way are counted just below.
    EXPECT_FALSE(g->Has(Names{"a.com"})) << "no filter lets it through; the database has nothing";
    auto db = raw(tmp.path());
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('gravity','loaded')"), 2);
    EXPECT_FALSE(g->HasIn(Names{"a.com"}, IDs{1}));
    ASSERT_TRUE(g->Replace(1, std::vector<std::string>{"b.com"}).has_value());
    EXPECT_TRUE(g->Bloom()) << "the rebuild works again";
    EXPECT_TRUE(g->Has(Names{"b.com"}));
    EXPECT_FALSE(g->Has(Names{"a.com"}));
}

// With a view published, a listed name is answered from memory: the file is
// not read, so a change made behind the daemon's back shows only after the
// next rebuild.
TEST(Gravity, ListedNamesAreAnsweredFromTheView) {
    testing::TempDir tmp;
    auto g = open(tmp.path());
    ASSERT_TRUE(g->Replace(1, std::vector<std::string>{"a.com", "b.com"}).has_value());
    ASSERT_TRUE(g->Replace(2, std::vector<std::string>{"b.com"}).has_value());
    ASSERT_TRUE(g->Index());
    EXPECT_EQ(g->Index()->Size(), 2u);
    {
        auto db = raw(tmp.path());
        // The table is now empty while the published view still holds both names, so a true answer
        // below can only come from memory.
        ASSERT_TRUE(db.Exec("DELETE FROM gravity").has_value());
    }
    EXPECT_TRUE(g->Has(Names{"x.a.com", "a.com"}));
    EXPECT_TRUE(g->HasIn(Names{"b.com"}, IDs{2}));
    // The filter knows names but not their lists, so a.com passes it; the index then finds the
    // name on list 1 only.
    EXPECT_FALSE(g->HasIn(Names{"a.com"}, IDs{2}));
    EXPECT_EQ(g->BloomStats().checks - g->BloomStats().skips, 3u) << "each passed the filter";
    // List 1 is already stored, so this Replace compares against the table and finds it emptied.
    // The view it publishes holds c.com alone, and b.com of list 2 disappears with it.
    ASSERT_TRUE(g->Replace(1, std::vector<std::string>{"c.com"}).has_value())
        << "a stored list's Replace reads the file";
    EXPECT_FALSE(g->Has(Names{"a.com"}));
    EXPECT_FALSE(g->HasIn(Names{"b.com"}, IDs{2}));
    EXPECT_TRUE(g->Has(Names{"c.com"}));
}

TEST(Gravity, FailedWritesRollBackAndKeepTheFilter) {
    testing::TempDir tmp;
    auto g = open(tmp.path());
    ASSERT_TRUE(g->Replace(1, std::vector<std::string>{"a.com", "b.com"}).has_value());
    auto before = g->Bloom();
    {
        auto db = raw(tmp.path());
        // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction
        // open, so work done by earlier statements goes away only if the store rolls back. The
        // first trigger stops a Replace that contains bad.com, the second stops a Remove when it
        // reaches the loaded table.
        ASSERT_TRUE(db.Exec("CREATE TRIGGER no_bad BEFORE INSERT ON gravity WHEN NEW.domain = 'bad.com'"
                            " BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;"
                            "CREATE TRIGGER keep_loaded BEFORE DELETE ON loaded"
                            " BEGIN SELECT RAISE(ABORT, 'loaded is kept'); END;")
                        .has_value());
    }
    auto st = g->Replace(1, std::vector<std::string>{"bad.com", "c.com"});
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().message().find("refused by trigger"), std::string::npos) << st.error().message();
    EXPECT_EQ(g->Bloom(), before) << "the filter is left as it was";
    EXPECT_TRUE(g->Has(Names{"a.com"})) << "the old rows are back";
    // c.com was part of the refused set and was acceptable by itself, so finding it would mean
    // that half of a Replace had been kept.
    EXPECT_FALSE(g->Has(Names{"c.com"}));

    st = g->Remove(1);
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().message().find("loaded is kept"), std::string::npos) << st.error().message();
    EXPECT_EQ(g->Bloom(), before);
    EXPECT_TRUE(g->Has(Names{"b.com"})) << "the gravity delete was rolled back too";
    // The count must agree with the two restored rows.
    EXPECT_EQ(*g->Loaded(), (std::map<std::int64_t, std::int64_t>{{1, 2}}));
}

TEST(Gravity, CloseEndsEveryOperation) {
    testing::TempDir tmp;
    auto g = open(tmp.path());
    ASSERT_TRUE(g->Replace(1, std::vector<std::string>{"a.com"}).has_value());
    ASSERT_TRUE(g->Close().has_value());
    EXPECT_TRUE(g->Close().has_value()) << "twice is harmless";
    const std::string closed = ErrGravityClosed().message();
    EXPECT_EQ(closed, "database is closed");
    auto st = g->Replace(1, std::vector<std::string>{"b.com"});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), closed);
    EXPECT_EQ(g->Remove(1).error().message(), closed);
    EXPECT_EQ(g->Loaded().error().message(), closed);
    // Has and HasIn return a plain bool, so a closed store shows itself only as false, even for a
    // name that was listed.
    EXPECT_FALSE(g->Has(Names{"a.com"}));
    EXPECT_FALSE(g->HasIn(Names{"a.com"}, IDs{1}));
}

// Names on both the old and the new set stay listed throughout a Replace,
// names on neither stay unlisted, whatever the filter's state at the time;
// and a filter stays published across each commit, so lookups never lose
// their screening.
TEST(Gravity, LookupsDuringReplaceSeeACommittedState) {
    testing::TempDir tmp;
    auto g = open(tmp.path());
    std::vector<std::string> common, odd, even;
    for (int i = 0; i < 200; ++i) {
        common.push_back("common" + std::to_string(i) + ".net");
        odd.push_back("odd" + std::to_string(i) + ".net");
        even.push_back("even" + std::to_string(i) + ".net");
    }
    // Each set is the 200 common names plus 200 of its own, so every Replace below swaps half of
    // the list and leaves the other half in place.
    auto set = [&](const std::vector<std::string>& extra) {
        auto all = common;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    const auto oddSet = set(odd);
    const auto evenSet = set(even);
    ASSERT_TRUE(g->Replace(5, oddSet).has_value());

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, unscreened{0};
    std::vector<std::jthread> readers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run; it gives each
        // reader a different starting name.
        readers.emplace_back([&, t] {
            int i = t;
            while (!done.load(std::memory_order_relaxed)) {
                // The strings are kept in named variables because the arrays below hold only views
                // of them.
                std::string sub = "www." + common[i % common.size()];
                std::string_view listed[] = {sub, common[i % common.size()]};
                std::string absentName = "absent" + std::to_string(i) + ".net";
                std::string_view absent[] = {absentName};
                std::int64_t ids[] = {5};
                std::int64_t other[] = {6};
                if (!g->Has(listed) || !g->HasIn(listed, ids)) ++wrong;
                // List 6 is never loaded, so even a listed name must not be found when the
                // question is limited to it.
                if (g->Has(absent) || g->HasIn(listed, other)) ++wrong;
                if (!g->Bloom()) ++unscreened;
                ++i;
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(g->Replace(5, round % 2 ? oddSet : evenSet).has_value());
    }
    // Has to come before the clear: destroying a jthread joins it, and these loops end only when
    // they see this flag.
    done = true;
    readers.clear();
    EXPECT_EQ(wrong.load(), 0);
    // Counts the moments at which a reader found no filter published; a single one means a Replace
    // left a gap between the old filter and the new.
    EXPECT_EQ(unscreened.load(), 0);
    EXPECT_GT(g->BloomStats().checks, 0u);
    // After the last Replace (round 19: the odd set) the exact filter is
    // left, not the bridge that also held the even names.
    EXPECT_EQ(g->Bloom()->Count(), oddSet.size());
}

// The published view is swapped under running readers: a lookup that starts
// after a Replace has returned answers for that Replace's state, a name on
// every state stays listed throughout, and no reader ever sees a view freed
// under it (the sanitisers watch that).
TEST(Gravity, LookupsAfterAReplaceSeeItsView) {
    testing::TempDir tmp;
    auto g = open(tmp.path());
    constexpr int kReaders = 4;
    constexpr int kRounds = 30;
    // Round 5 gives stay.org and r5-0.org to r5-3.org, one name for each reader. Only stay.org is
    // shared between rounds.
    auto setOf = [](int round) {
        std::vector<std::string> s{"stay.org"};
        for (int i = 0; i < kReaders; ++i) s.push_back(fmt::format("r{}-{}.org", round, i));
        return s;
    };
    ASSERT_TRUE(g->Replace(1, setOf(0)).has_value());
    std::atomic<int> done{0};    // rounds whose Replace has returned
    std::atomic<int> checked{0};  // reader checks of those rounds
    std::atomic<int> wrong{0};
    std::vector<std::jthread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&, t] {
            std::string_view stay[] = {"www.stay.org", "stay.org"};
            std::int64_t ids[] = {1};
            for (int seen = 0; seen < kRounds;) {
                // Asked on every pass, also while a Replace is running, so this is the lookup that
                // meets the swap of views.
                if (!g->Has(stay) || !g->HasIn(stay, ids)) ++wrong;
                // Pairs with the release store made after Replace has returned: a reader that sees
                // round 5 must also see the view of round 5.
                int round = done.load(std::memory_order_acquire);
                if (round == seen) continue;
                std::string now = fmt::format("r{}-{}.org", round, t);
                std::string gone = fmt::format("r{}-{}.org", round - 1, t);
                std::string_view ask[] = {now};
                std::string_view old[] = {gone};
                // For reader 2 in round 5, r5-2.org must be found both with and without the list
                // id, and r4-2.org must be gone.
                if (!g->Has(ask) || !g->HasIn(ask, ids) || g->Has(old)) ++wrong;
                seen = round;
                // Each reader adds one per round, after its lookups. The writer goes on from round
                // 5 only at 20, so the names of a round can't be replaced while they are being
                // checked.
                checked.fetch_add(1, std::memory_order_release);
            }
        });
    }
    for (int round = 1; round <= kRounds; ++round) {
        ASSERT_TRUE(g->Replace(1, setOf(round)).has_value());
        done.store(round, std::memory_order_release);
        // The next round waits for every reader's check of this one.
        while (checked.load(std::memory_order_acquire) < kReaders * round) std::this_thread::yield();
    }
    // Needs no stop flag: every reader leaves its loop by itself once it has checked round 30, so
    // the joins return.
    readers.clear();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace wardlet::store
