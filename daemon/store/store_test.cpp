/*
 * Runs the store against real SQLite files in temporary directories. The tests drive a Store
 * through its public calls, and several then open the same database file with a plain connection,
 * so that what is checked is what reached the disk and not what the store reports about itself.
 * The helpers mirror this: one opens a store, one opens the raw file, and one turns a query into
 * strings that compare directly with a literal list. Tests that reopen a directory first let the
 * earlier store go, since seeding and migration happen during Open.
 */
#include "store/store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "store/schema.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::store {
namespace {

using testing::TempDir;

// Records a failure but still returns, because gtest's ASSERT macros need a function returning
// void. The null result lets the caller stop with ASSERT_TRUE. Used directly inside ASSERT_TRUE,
// the temporary store is destroyed at the end of that statement, which makes it a complete open
// and close.
std::unique_ptr<Store> mustOpen(const std::filesystem::path& dir) {
    auto s = Store::Open(dir);
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s ? std::move(*s) : nullptr;
}

// A connection of its own that bypasses the store and so runs none of its schema steps. The CREATE
// flag lets writeLegacyLayout build a database file where none exists yet.
sqlite::Db rawDb(const std::filesystem::path& file) {
    auto db = sqlite::Db::Open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
}

// One string per row, columns joined with "|". An empty column adds only its separator, so url, 1,
// 0, 0 and two empty texts read "url|1|0|0||". A row with a single empty column gives {""}, which
// differs from no rows at all, {}.
std::vector<std::string> column(sqlite::Db& db, const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = db.Prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql << ": " << stmt.error().message();
    if (!stmt) return out;
    while (*stmt->Step()) {
        std::string row;
        for (int i = 0; i < stmt->Columns(); ++i) row += (i ? "|" : "") + stmt->Text(i);
        out.push_back(row);
    }
    return out;
}

// Every object's definition and every row of every table, in a fixed order.
std::vector<std::string> dump(const std::filesystem::path& file) {
    auto db = rawDb(file);
    // SQLite's automatic indexes have a NULL sql column, and NULL joined with || makes the whole
    // text NULL; IFNULL keeps their type and name in the dump.
    auto out = column(db, "SELECT type || ' ' || name || ' ' || IFNULL(sql,'') FROM sqlite_master ORDER BY name");
    for (const auto& name : column(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
        // The table name in front tells apart equal rows of different tables, and sorting by the
        // first column keeps the order independent of how the rows happen to be stored.
        for (auto& row : column(db, "SELECT * FROM " + name + " ORDER BY 1")) out.push_back(name + ": " + row);
    }
    return out;
}

// The mask drops the file type bits that st_mode also carries, leaving just the permission bits to
// compare with values such as 0600.
mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Neither directory of the path exists beforehand, so Open has to create both, and the space in
// the name must survive on the way to SQLite.
TEST(StoreOpen, FreshDatabaseHasEverySchemaObjectAndTheDefaultList) {
    TempDir dir;
    auto s = mustOpen(dir / "Application Support" / "Wardlet");
    ASSERT_TRUE(s);
    s.reset();
    auto db = rawDb(dir / "Application Support" / "Wardlet" / "wardlet.db");
    // Leaves out SQLite's own objects. The loop below looks for names that must be present, so
    // adding a new table does not break this test.
    auto names = column(db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
    for (const char* want :
         {"queries", "idx_queries_ts", "idx_qagg_client_key", "lists", "settings", "clients", "client_ips",
          "client_tokens", "rules_v2", "rule_clients", "category_scopes", "category_clients", "threat_events",
          "idx_threat_events_ts", "idx_threat_events_status", "ai_domain_cache"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    }
    // The seeded row is enabled, with count and updated at 0 and with empty error and category.
    EXPECT_EQ(column(db, "SELECT url, enabled, count, updated, error, category FROM lists"),
              std::vector<std::string>{std::string(DefaultListURL) + "|1|0|0||"});
}

TEST(StoreOpen, FilesAreOwnerOnlyWhateverTheUmask) {
    TempDir dir;
    // With a umask of 0 nothing is masked away, so a mode of 0600 can come only from the store
    // itself. The umask belongs to the whole process, hence the restore at the end.
    mode_t old = ::umask(0);
    {
        auto s = mustOpen(dir.path());
        ASSERT_TRUE(s);
        // A write makes sure the -wal and -shm files exist before their modes are read.
        ASSERT_TRUE(s->SetSetting("ai_api_key", "secret").has_value());
        for (auto name : {"wardlet.db", "wardlet.db-wal", "wardlet.db-shm"})
            EXPECT_EQ(modeOf(dir / name), 0600u) << name;
    }
    // Files left looser by some other tool are tightened at the next open.
    for (auto name : {"wardlet.db", "wardlet.db-wal", "wardlet.db-shm"}) {
        // SQLite normally removes the -wal and -shm files when the last connection closes, so they
        // may be gone by now; the main file is the one sure to be loosened.
        if (std::filesystem::exists(dir / name)) ::chmod((dir / name).c_str(), 0644);
    }
    {
        auto s = mustOpen(dir.path());
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->SetSetting("ai_api_key", "secret2").has_value());
        for (auto name : {"wardlet.db", "wardlet.db-wal", "wardlet.db-shm"})
            EXPECT_EQ(modeOf(dir / name), 0600u) << name;
    }
    ::umask(old);
}

// A user who deletes the default list must not find it back after a restart, so an empty lists
// table alone must not trigger seeding.
TEST(StoreOpen, DefaultListIsSeededOnlyAtCreation) {
    TempDir dir;
    {
        auto s = mustOpen(dir.path());
        ASSERT_TRUE(s->WithWriter([](sqlite::Db& db) { return db.Exec("DELETE FROM lists"); }).has_value());
    }
    auto s = mustOpen(dir.path());
    s.reset();
    auto db = rawDb(dir / "wardlet.db");
    EXPECT_TRUE(column(db, "SELECT url FROM lists").empty());
}

// The layout before clients, rules_v2, categories, threats and the AI cache,
// with a legacy rules table and the former default list.
void writeLegacyLayout(const std::filesystem::path& file) {
    auto db = rawDb(file);
    // The rows exercise the migration's choices: a duplicate allow rule, an allow and a deny for
    // one domain, an unknown kind, and a list whose columns all differ from their defaults. A
    // failed ASSERT here leaves only this helper, not the test calling it.
    ASSERT_TRUE(db.Exec(R"sql(
CREATE TABLE queries (id INTEGER PRIMARY KEY, ts INTEGER NOT NULL, domain TEXT NOT NULL,
  qtype TEXT, client TEXT, blocked INTEGER NOT NULL, cached INTEGER NOT NULL, ms REAL);
CREATE INDEX idx_queries_ts ON queries(ts);
CREATE TABLE lists (id INTEGER PRIMARY KEY, url TEXT UNIQUE NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1, count INTEGER NOT NULL DEFAULT 0,
  updated INTEGER NOT NULL DEFAULT 0, error TEXT NOT NULL DEFAULT '');
CREATE TABLE settings (k TEXT PRIMARY KEY, v TEXT NOT NULL);
CREATE TABLE clients (id TEXT PRIMARY KEY, name TEXT NOT NULL, auto INTEGER NOT NULL DEFAULT 0,
  last_seen INTEGER NOT NULL DEFAULT 0);
CREATE TABLE rules (id INTEGER PRIMARY KEY, domain TEXT NOT NULL, kind TEXT NOT NULL);
INSERT INTO queries(ts, domain, qtype, client, blocked, cached, ms)
  VALUES (1000, 'a.example', 'A', '10.0.0.1', 0, 1, 2.5);
INSERT INTO lists(id, url, enabled, count, updated, error)
  VALUES (7, 'https://raw.githubusercontent.com/StevenBlack/hosts/master/hosts', 0, 42, 99, 'boom');
INSERT INTO clients(id, name, auto, last_seen) VALUES ('c1', 'laptop', 0, 5);
INSERT INTO rules(domain, kind) VALUES ('x.example', 'allow'), ('x.example', 'deny'),
  ('x.example', 'allow'), ('y.example', 'bogus');
)sql").has_value());
}

// Takes three opens to settle: the first converts the tables and rules, the second rewrites the
// list URL, and the third is the one that must change nothing.
TEST(StoreMigrate, LegacyLayoutMigratesInFullAndASecondOpenChangesNothing) {
    TempDir dir;
    writeLegacyLayout(dir / "wardlet.db");
    ASSERT_TRUE(mustOpen(dir.path()));
    {
        auto db = rawDb(dir / "wardlet.db");
        EXPECT_EQ(column(db, "SELECT upstream FROM queries"), std::vector<std::string>{""});
        EXPECT_EQ(column(db, "SELECT revoked FROM clients"), std::vector<std::string>{"0"});
        // Four legacy rules become two: the repeated allow for x.example collapses into one, its
        // deny stays beside it, and the rule of kind 'bogus' is dropped.
        EXPECT_EQ(column(db, "SELECT domain, kind, global FROM rules_v2 ORDER BY kind"),
                  (std::vector<std::string>{"x.example|allow|1", "x.example|deny|1"}));
        EXPECT_TRUE(column(db, "SELECT name FROM sqlite_master WHERE name='rules'").empty());
        // The legacy rules step ends this open; the list rewrite waits for the next.
        EXPECT_EQ(column(db, "SELECT url FROM lists"),
                  std::vector<std::string>{std::string(FormerDefaultListURL)});
        EXPECT_FALSE(column(db, "SELECT name FROM sqlite_master WHERE name='threat_events'").empty());
        EXPECT_FALSE(column(db, "SELECT name FROM sqlite_master WHERE name='idx_qagg_client_key'").empty());
    }
    ASSERT_TRUE(mustOpen(dir.path()));
    {
        auto db = rawDb(dir / "wardlet.db");
        // Only the URL is replaced. The id 7, the disabled state, the counters and the error text
        // carry over, so a list the user switched off stays off.
        EXPECT_EQ(column(db, "SELECT id, url, enabled, count, updated, error, category, etag, last_modified FROM lists"),
                  std::vector<std::string>{"7|" + std::string(DefaultListURL) + "|0|42|99|boom|||"});
    }
    // Compares schema text as well as rows, so a repeated migration step that rewrote a definition
    // would show up even if the data stayed the same.
    auto before = dump(dir / "wardlet.db");
    ASSERT_TRUE(mustOpen(dir.path()));
    EXPECT_EQ(dump(dir / "wardlet.db"), before);
}

// Rewriting the former URL here would give two rows the same URL, so the migration must leave both
// alone.
TEST(StoreMigrate, BothDefaultURLsPresentStayUnchanged) {
    TempDir dir;
    {
        auto s = mustOpen(dir.path());
        ASSERT_TRUE(s->WithWriter([](sqlite::Db& db) {
                         return db.Exec("INSERT INTO lists(url) VALUES('https://raw.githubusercontent.com/StevenBlack/hosts/master/hosts')");
                     }).has_value());
    }
    ASSERT_TRUE(mustOpen(dir.path()));
    auto db = rawDb(dir / "wardlet.db");
    EXPECT_EQ(column(db, "SELECT url FROM lists ORDER BY id"),
              (std::vector<std::string>{std::string(DefaultListURL), std::string(FormerDefaultListURL)}));
}

TEST(StoreSettings, MissingKeysAndUpserts) {
    TempDir dir;
    auto s = mustOpen(dir.path());
    // A missing key reads as empty text and is no error, so Setting alone cannot tell an absent
    // key from one stored empty.
    auto missing = s->Setting("nope");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, "");
    ASSERT_TRUE(s->SetSetting("blocking", "on").has_value());
    ASSERT_TRUE(s->SetSetting("blocking", "off").has_value());
    EXPECT_EQ(*s->Setting("blocking"), "off");
    // Reading the value back would not reveal a second row for the key; the count shows that the
    // later SetSetting replaced the first.
    auto rows = s->WithWriter([](sqlite::Db& db) -> Result<std::int64_t> {
        auto st = db.Prepare("SELECT COUNT(*) FROM settings WHERE k='blocking'");
        if (!st) return fail(st.error());
        if (auto r = StepRow(*st); !r) return fail(r.error());
        return st->Int(0);
    });
    EXPECT_EQ(*rows, 1);
    EXPECT_TRUE(s->DeleteSetting("never-set").has_value());
    ASSERT_TRUE(s->DeleteSetting("blocking").has_value());
    EXPECT_EQ(*s->Setting("blocking"), "");
}

// Separates "nothing saved" from "saved, but empty": an absent key or empty text gives Saved
// false, while "[]" and "null" give Saved true with an empty list. Text that is not a JSON array
// of strings is an error rather than an empty list.
TEST(StoreSettings, SavedUpstreams) {
    const struct {
        const char* name;
        std::optional<std::string> stored;  // nullopt: key absent
        bool ok;
        bool saved;
        std::vector<std::string> list;
    } cases[] = {
        {"absent", std::nullopt, true, false, {}},
        {"empty text", "", true, false, {}},
        {"empty array", "[]", true, true, {}},
        {"null", "null", true, true, {}},
        {"two", R"(["1.1.1.1:53","https://dns.example/dns-query"])", true, true,
         {"1.1.1.1:53", "https://dns.example/dns-query"}},
        {"object", R"({"a":1})", false, false, {}},
        {"not json", "1.1.1.1", false, false, {}},
        {"numbers", "[1,2]", false, false, {}},
    };
    TempDir dir;
    auto s = mustOpen(dir.path());
    for (const auto& c : cases) {
        // Removes what the previous case stored; otherwise the result of a case with no stored
        // value would depend on its place in the table.
        ASSERT_TRUE(s->ClearUpstreams().has_value());
        if (c.stored) {
            ASSERT_TRUE(s->SetSetting("upstreams", *c.stored).has_value());
        }
        auto got = s->Upstreams();
        EXPECT_EQ(got.has_value(), c.ok) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->Saved, c.saved) << c.name;
        EXPECT_EQ(got->List, c.list) << c.name;
    }
    // Saving an empty list writes "[]" and so counts as saved, unlike ClearUpstreams, after which
    // Saved is false.
    ASSERT_TRUE(s->SetUpstreams({}).has_value());
    EXPECT_EQ(*s->Setting("upstreams"), "[]");
    ASSERT_TRUE(s->SetUpstreams({"9.9.9.9:53", "[2620:fe::fe]:53"}).has_value());
    EXPECT_EQ(*s->Setting("upstreams"), R"(["9.9.9.9:53","[2620:fe::fe]:53"])");
    ASSERT_TRUE(s->ClearUpstreams().has_value());
    auto cleared = s->Upstreams();
    ASSERT_TRUE(cleared.has_value());
    EXPECT_FALSE(cleared->Saved);
}

TEST(StoreTx, DroppedTransactionRollsBackAndCommitKeeps) {
    TempDir dir;
    auto s = mustOpen(dir.path());
    {
        // tx goes out of scope at the end of this block without a Commit, and its destructor must
        // undo the insert.
        auto tx = s->Begin();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(tx->Exec("INSERT INTO settings VALUES('a','1')").has_value());
    }
    EXPECT_EQ(*s->Setting("a"), "");
    // An error returned by the callback rolls back the insert before it and reaches the caller
    // with its message unchanged.
    auto st = s->WithTx([](Tx& tx) -> Status {
        if (auto r = tx.Exec("INSERT INTO settings VALUES('b','2')"); !r) return r;
        return fail("changed my mind");
    });
    EXPECT_EQ(st.error().message(), "changed my mind");
    EXPECT_EQ(*s->Setting("b"), "");
    auto id = s->WithTx([](Tx& tx) -> Result<std::int64_t> {
        if (auto r = tx.Exec("INSERT INTO lists(url) VALUES('https://l.example/x')"); !r) return fail(r.error());
        return tx.LastInsertRowid();
    });
    ASSERT_TRUE(id.has_value());
    EXPECT_GT(*id, 0);
}

// The inner SetSetting needs the writer that its own thread already holds, so waiting for it would
// never end. It must fail at once instead, and returning that failure also ends the outer
// transaction.
TEST(StoreTx, WriterUseInsideOwnTransactionFailsInsteadOfDeadlocking) {
    TempDir dir;
    auto s = mustOpen(dir.path());
    auto st = s->WithTx([&](Tx&) -> Status { return s->SetSetting("k", "v"); });
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(*s->Setting("k"), "");
    // The writer is usable again afterwards.
    EXPECT_TRUE(s->SetSetting("k", "v").has_value());
}

TEST(StoreReaders, PoolIsQueryOnlyAndPingWorks) {
    TempDir dir;
    auto s = mustOpen(dir.path());
    EXPECT_TRUE(s->Ping().has_value());
    auto st = s->WithReader([](sqlite::Db& db) { return db.Exec("INSERT INTO settings VALUES('x','y')"); });
    EXPECT_FALSE(st.has_value());
}

// Bytes of page cache the reader handed out holds, after it has read every
// row of t.
std::int64_t readerCacheAfterReading(Store& s) {
    auto used = s.WithReader([](sqlite::Db& db) -> Result<std::int64_t> {
        // Summing over the whole table forces a visit to every row, which pulls the table's pages
        // into this connection's cache before it is measured.
        auto stmt = db.Prepare("SELECT sum(length(v)) FROM t");
        if (!stmt) return fail(stmt.error());
        if (auto st = StepRow(*stmt); !st) return fail(st.error());
        int cur = 0;
        int high = 0;
        sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_USED, &cur, &high, 0);
        return cur;
    });
    EXPECT_TRUE(used.has_value());
    return used.value_or(-1);
}

// Walks one reader through three idle spells: two that stop a tick short and keep the cache, and
// one of full length that empties it. Each measurement hands the reader out again and so restarts
// its idle count.
TEST(StoreReaders, AReaderIdleForItsTicksGivesBackItsCachedPagesAndOnlyThen) {
    TempDir dir;
    auto s = mustOpen(dir.path());
    // Rows still in the write-ahead log: a reader copies their pages into its cache.
    auto st = s->WithWriter([](sqlite::Db& db) {
        return db.Exec(
            "CREATE TABLE t(v BLOB);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
            "INSERT INTO t SELECT randomblob(400) FROM n");
    });
    ASSERT_TRUE(st.has_value()) << st.error().message();
    const std::int64_t full = readerCacheAfterReading(*s);
    // The table holds 2000 * 400 = 800,000 bytes of blobs, well above the 524,288 required here.
    // Without a large starting figure the final comparison with full / 8 would prove little.
    ASSERT_GT(full, 512 * 1024);

    // A tick short, then handed out again: its pages stay, and its count starts over.
    for (int i = 1; i < Store::kReaderIdleTicks; ++i) s->ReleaseIdleReaders();
    EXPECT_GE(readerCacheAfterReading(*s), full);
    // Again one tick short. Had the count carried over from the first loop, the two together would
    // reach the limit and the pages would be gone.
    for (int i = 1; i < Store::kReaderIdleTicks; ++i) s->ReleaseIdleReaders();
    EXPECT_GE(readerCacheAfterReading(*s), full);

    for (int i = 0; i < Store::kReaderIdleTicks; ++i) s->ReleaseIdleReaders();
    // Reads the cache size without touching t; readerCacheAfterReading would fill the cache again
    // before measuring it.
    auto released = s->WithReader([](sqlite::Db& db) -> Result<std::int64_t> {
        int cur = 0;
        int high = 0;
        sqlite3_db_status(db.raw(), SQLITE_DBSTATUS_CACHE_USED, &cur, &high, 0);
        return cur;
    });
    ASSERT_TRUE(released.has_value());
    EXPECT_LT(*released, full / 8);

    // A closed store has nothing to give back, and the call does nothing.
    ASSERT_TRUE(s->Close().has_value());
    s->ReleaseIdleReaders();
}

TEST(StoreClose, LaterCallsFailAndCloseWaitsForTransactions) {
    TempDir dir;
    auto s = mustOpen(dir.path());
    auto tx = s->Begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(tx->Exec("INSERT INTO settings VALUES('late','1')").has_value());
    std::atomic<bool> closed{false};
    // Close must run on another thread: it waits for the open transaction, which this thread ends
    // only further down.
    auto closer = std::async(std::launch::async, [&] {
        auto st = s->Close();
        closed = true;
        return st;
    });
    // Close cannot finish while the transaction is open.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed.load());
    // Commit finishes the SQL work, and the block below moves tx into a local that is destroyed at
    // once. After that nothing is held that could keep Close, and so closer.get(), waiting.
    ASSERT_TRUE(tx->Commit().has_value());
    { auto done = std::move(*tx); }
    EXPECT_TRUE(closer.get().has_value());
    EXPECT_EQ(s->Setting("late").error(), ErrClosed);
    EXPECT_EQ(s->SetSetting("a", "b").error(), ErrClosed);
    EXPECT_EQ(s->Ping().error(), ErrClosed);
    EXPECT_EQ(s->Begin().error(), ErrClosed);
    // Closing twice reports ErrClosed like the other calls instead of succeeding silently.
    EXPECT_EQ(s->Close().error(), ErrClosed);
    auto db = rawDb(dir / "wardlet.db");
    EXPECT_EQ(column(db, "SELECT v FROM settings WHERE k='late'"), std::vector<std::string>{"1"});
}

TEST(StoreConcurrency, WritersReadersAndCloseRace) {
    TempDir dir;
    auto s = mustOpen(dir.path());
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto key = "k" + std::to_string(t);
                // Even threads write and odd ones ping, so writer and readers are busy together.
                // All 8 * 50 = 400 calls must succeed, which means contention may delay a call but
                // not fail it.
                if (t % 2 == 0) {
                    if (s->SetSetting(key, std::to_string(i))) ++ok;
                } else if (s->Ping()) {
                    ++ok;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), 400);
    // Each even thread writes its own key in order, so the last value is that of i = 49.
    for (int t = 0; t < 8; t += 2) EXPECT_EQ(*s->Setting("k" + std::to_string(t)), "49");

    // Close in the middle of traffic: every call either completes or fails
    // with ErrClosed.
    threads.clear();
    std::atomic<bool> go{false};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                // Whether a given call comes before or after the Close is left to timing, so
                // success is accepted as well; any error other than ErrClosed fails the test.
                auto st = s->SetSetting("x", "y");
                if (!st) {
                    EXPECT_EQ(st.error(), ErrClosed);
                }
                auto p = s->Ping();
                if (!p) {
                    EXPECT_EQ(p.error(), ErrClosed);
                }
            }
        });
    }
    // Releases the waiting threads just before Close, so that the two overlap. The joins after it
    // keep s alive until the last call has returned.
    go = true;
    EXPECT_TRUE(s->Close().has_value());
    for (auto& th : threads) th.join();
}

TEST(StoreIDs, NewIDIsSixteenLowerHexDigits) {
    auto a = newID();
    auto b = newID();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 16u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

// Zero and negative caps are ignored, not taken as "no limit", so the default of 10000 stays until
// a positive value arrives.
TEST(StoreCountCap, NonPositiveLeavesItUnchanged) {
    TempDir dir;
    auto s = mustOpen(dir.path());
    EXPECT_EQ(s->countCap(), 10000);
    s->SetCountCap(0);
    s->SetCountCap(-5);
    EXPECT_EQ(s->countCap(), 10000);
    s->SetCountCap(25);
    EXPECT_EQ(s->countCap(), 25);
}

TEST(StoreErrors, NotFoundIsOneSharedValue) {
    TempDir dir;
    auto s = mustOpen(dir.path());
    auto st = s->WithWriter([](sqlite::Db& db) -> Status {
        auto stmt = db.Prepare("SELECT v FROM settings WHERE k='none'");
        if (!stmt) return fail(stmt.error());
        // StepRow turns a query without rows into the not-found error, whereas Setting answers a
        // missing key with empty text.
        return StepRow(*stmt);
    });
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(IsNotFound(st.error()));
    EXPECT_EQ(ErrUnknownClient.message(), "unknown client");
    EXPECT_EQ(ErrGlobalRule.message(), "this rule applies to everyone; only an admin can change it");
}

}  // namespace
}  // namespace wardlet::store
