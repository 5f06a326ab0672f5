/*
 * Exercises the SQLite layer against real database files, with each test opening its own in a
 * temporary directory. Values go in through Prepare, Bind and Run and come back through Step and
 * the column accessors, while failures are read from the returned Result instead of being caught.
 * The test of kept statements looks past the wrapper and asks SQLite itself, through onConnection,
 * which statements exist on the connection, so it sees the idle ones too.
 */
#include "store/sqlite.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace wardlet::store::sqlite {
namespace {

TEST(Sqlite, OpenRunsPragmasAndRoundTripsValues) {
    testing::TempDir dir;
    auto db = Db::Open((dir / "t.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                       {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=10000"});
    ASSERT_TRUE(db.has_value()) << db.error().message();
    auto mode = db->Prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.has_value());
    ASSERT_TRUE(*mode->Step());
    EXPECT_EQ(mode->Text(0), "wal");

    ASSERT_TRUE(db->Exec("CREATE TABLE t (a INTEGER, b REAL, c TEXT)").has_value());
    auto ins = db->Prepare("INSERT INTO t VALUES (?, ?, ?)");
    ASSERT_TRUE(ins.has_value());
    // The explicit length 3 keeps the zero byte inside the string; text bound or read as a C
    // string would come back as "a" alone.
    std::string withNul("a\0b", 3);
    ASSERT_TRUE(ins->BindAll(std::int64_t{42}, 1.5, withNul).Run().has_value());
    auto sel = db->Prepare("SELECT a, b, c FROM t");
    ASSERT_TRUE(*sel->Step());
    EXPECT_EQ(sel->Int(0), 42);
    EXPECT_EQ(sel->Real(1), 1.5);
    EXPECT_EQ(sel->Text(2), withNul);
    EXPECT_FALSE(*sel->Step());
}

// The statements on the connection and how many of them are mid-way.
struct OnConnection {
    // SQLite calls a statement busy once it has been stepped and has neither run to its end nor
    // been reset.
    int statements = 0, busy = 0;
};
OnConnection onConnection(const Db& db) {
    OnConnection n;
    // SQLite's own list holds every statement not yet finalized, so kept ones count just like
    // those a Stmt still owns.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.raw(), nullptr); s != nullptr; s = sqlite3_next_stmt(db.raw(), s)) {
        ++n.statements;
        n.busy += sqlite3_stmt_busy(s) != 0 ? 1 : 0;
    }
    return n;
}

// A kept statement comes back for its text reset and without its bindings,
// however its last use ended; two in use at once are two statements; texts
// beyond the limit are not kept; one still out when the connection closes
// finalizes itself.
TEST(Sqlite, KeptStatementsComeBackResetForTheirText) {
    testing::TempDir dir;
    auto db = Db::Open((dir / "t.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    ASSERT_TRUE(db->Exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2), (3)").has_value());
    db->KeepStatements(2);
    const char* kRows = "SELECT a FROM t WHERE a >= ? ORDER BY a";
    {
        auto first = db->Prepare(kRows);
        ASSERT_TRUE(first);
        // With 2 bound, the rows 2 and 3 match, so after a single Step one row is still to come
        // when the statement is dropped.
        first->Bind(1, 2);
        ASSERT_TRUE(*first->Step());
        EXPECT_EQ(first->Int(0), 2);  // dropped mid-way
    }
    EXPECT_EQ(onConnection(*db).statements, 1);
    EXPECT_EQ(onConnection(*db).busy, 0) << "a kept statement holds no read snapshot";
    {
        auto again = db->Prepare(kRows);
        ASSERT_TRUE(again);
        EXPECT_EQ(onConnection(*db).statements, 1) << "the kept one is handed out";
        EXPECT_FALSE(*again->Step()) << "its binding is gone: a >= NULL matches nothing";
        // The kept statement is out in again, so the same text has to be prepared a second time,
        // which makes two on the connection.
        auto twin = db->Prepare(kRows);
        ASSERT_TRUE(twin);
        twin->Bind(1, 1);
        ASSERT_TRUE(*twin->Step());
        EXPECT_EQ(twin->Int(0), 1);
        EXPECT_EQ(onConnection(*db).statements, 2);
    }
    EXPECT_EQ(onConnection(*db).statements, 1) << "one statement kept per text";
    // The limit counts texts: kRows already takes one of the two places and "SELECT 1" the other,
    // which leaves none for the last two.
    for (const char* text : {"SELECT 1", "SELECT 2", "SELECT 3"}) {
        auto s = db->Prepare(text);
        ASSERT_TRUE(s);
        ASSERT_TRUE(*s->Step());
    }
    EXPECT_EQ(onConnection(*db).statements, 2) << "texts beyond the limit are finalized";
    // This statement outlives Close. A plain sqlite3_close refuses with SQLITE_BUSY while a
    // statement is outstanding, so Close succeeding here is part of what is tested.
    auto out = db->Prepare(kRows);
    ASSERT_TRUE(out);
    ASSERT_TRUE(db->Close().has_value());
}

TEST(Sqlite, ErrorsAreValues) {
    testing::TempDir dir;
    auto db = Db::Open((dir / "t.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db.has_value());
    EXPECT_FALSE(db->Prepare("SELEC nonsense").has_value());
    EXPECT_FALSE(db->Exec("INSERT INTO missing VALUES (1)").has_value());
    auto bad = Db::Open((dir / "no/such/dir.db").string(), SQLITE_OPEN_READWRITE);
    EXPECT_FALSE(bad.has_value());
    ASSERT_TRUE(db->Exec("CREATE TABLE u (k TEXT PRIMARY KEY)").has_value());
    ASSERT_TRUE(db->Exec("INSERT INTO u VALUES ('x')").has_value());
    // Preparing the duplicate insert works, as SQLite checks the constraint only when the
    // statement is stepped; the error therefore arrives through Run.
    auto dup = db->Prepare("INSERT INTO u VALUES (?)");
    auto st = dup->Bind(1, "x").Run();
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().message().find("UNIQUE"), std::string::npos);
}

TEST(Sqlite, QueryOnlyConnectionRefusesWrites) {
    testing::TempDir dir;
    auto path = (dir / "t.db").string();
    auto w = Db::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, {"PRAGMA journal_mode=WAL"});
    ASSERT_TRUE(w->Exec("CREATE TABLE t (a)").has_value());
    auto r = Db::Open(path, SQLITE_OPEN_READWRITE, {"PRAGMA query_only=ON"});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->Exec("INSERT INTO t VALUES (1)").has_value());
}

}  // namespace
}  // namespace wardlet::store::sqlite
