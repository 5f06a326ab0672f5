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
    std::string withNul("a\0b", 3);
    ASSERT_TRUE(ins->BindAll(std::int64_t{42}, 1.5, withNul).Run().has_value());
    auto sel = db->Prepare("SELECT a, b, c FROM t");
    ASSERT_TRUE(*sel->Step());
    EXPECT_EQ(sel->Int(0), 42);
    EXPECT_EQ(sel->Real(1), 1.5);
    EXPECT_EQ(sel->Text(2), withNul);
    EXPECT_FALSE(*sel->Step());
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
