#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "store/query_agg.hpp"
#include "store/store.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::store {
namespace {

using namespace std::chrono_literals;

model::Query query(std::int64_t ms, std::string domain, std::string client, bool blocked = false,
                   bool cached = false) {
    model::Query q;
    q.Time = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
    q.Domain = std::move(domain);
    q.QType = "AAAA";
    q.Client = std::move(client);
    q.Blocked = blocked;
    q.Cached = cached;
    q.Millis = 0.5;
    return q;
}

// Runs the plain SQL over the log that each report must equal.
struct Reference {
    Store* storeP;
    Store& store() { return *storeP; }

    template <class F>
    void rows(const std::string& sql, std::int64_t since, F&& f, std::optional<std::int64_t> extra = {}) {
        auto st = store().WithReader([&](sqlite::Db& db) -> Status {
            auto stmt = db.Prepare(sql);
            if (!stmt) return fail(stmt.error());
            stmt->Bind(1, since);
            if (extra) stmt->Bind(2, *extra);
            while (true) {
                auto row = stmt->Step();
                if (!row) return fail(row.error());
                if (!*row) return {};
                f(*stmt);
            }
        });
        ASSERT_TRUE(st.has_value()) << st.error().message();
    }

    Summary summary(std::int64_t since) {
        Summary s;
        rows("SELECT COUNT(*), IFNULL(SUM(blocked),0), IFNULL(SUM(cached),0), COUNT(DISTINCT domain) "
             "FROM queries WHERE ts >= ?",
             since, [&](sqlite::Stmt& r) { s = {r.Int(0), r.Int(1), r.Int(2), r.Int(3)}; });
        return s;
    }
    std::vector<DomainCount> top(std::int64_t since, std::string_view kind, int limit) {
        std::string cond = kind == "allowed" ? " AND blocked = 0" : kind == "blocked" ? " AND blocked = 1" : "";
        std::vector<DomainCount> out;
        rows("SELECT domain, COUNT(*) c FROM queries WHERE ts >= ?" + cond +
                 " GROUP BY domain ORDER BY c DESC, domain ASC LIMIT ?",
             since, [&](sqlite::Stmt& r) { out.push_back({r.Text(0), r.Int(1)}); }, limit);
        return out;
    }
    std::vector<Bucket> timeline(std::int64_t since, std::int64_t width) {
        std::vector<Bucket> out;
        rows("SELECT (ts / ?2) * ?2 AS b, COUNT(*), IFNULL(SUM(blocked),0) FROM queries WHERE ts >= ?1 "
             "GROUP BY b ORDER BY b",
             since, [&](sqlite::Stmt& r) { out.push_back({r.Int(0), r.Int(1), r.Int(2)}); }, width);
        return out;
    }
    std::vector<ClientStat> clientStats(std::int64_t since, int limit) {
        std::vector<ClientStat> out;
        // Grouped in a subquery: in an ORDER BY expression, name would be
        // the column of clients, not the group's name.
        rows("SELECT name, total, blocked FROM (SELECT COALESCE(c.name, q.client, '') AS name, COUNT(*) AS total, "
             "IFNULL(SUM(q.blocked),0) AS blocked FROM queries q LEFT JOIN client_ips ci ON ci.ip = q.client "
             "LEFT JOIN clients c ON c.id = ci.client_id WHERE q.ts >= ? GROUP BY COALESCE(c.id, q.client)) "
             "ORDER BY total DESC, CASE WHEN name = '' THEN 'unknown' ELSE name END ASC LIMIT ?",
             since,
             [&](sqlite::Stmt& r) {
                 auto name = r.Text(0);
                 out.push_back({name.empty() ? "unknown" : name, r.Int(1), r.Int(2), r.Int(1) - r.Int(2)});
             },
             limit);
        return out;
    }
};

constexpr std::int64_t kBase = 1'699'999'200'000;  // a whole hour

struct ReportFixture : ::testing::Test {
    testing::TempDir dir;
    base::FakeClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(kBase + 4 * 3'600'000))};
    std::unique_ptr<Store> store = std::move(*Store::Open(dir.path(), clock));
    Reference ref{store.get()};

    // Three and a half hours of traffic in several batches, slightly out of
    // time order, from owned, unowned and empty addresses.
    // live: the store's clock follows the rows, so the writer folds its tail
    // into the aggregates as it would over real time.
    void fill(int batches = 6, bool live = false) {
        ASSERT_TRUE(store->WithWriter([](sqlite::Db& db) {
            return db.Exec(
                "INSERT INTO clients(id, name, auto) VALUES ('c1', 'Laptop', 0), ('c2', '10.0.0.3', 1);"
                "INSERT INTO client_ips VALUES ('10.0.0.1', 'c1'), ('fd00::1', 'c1'), ('10.0.0.3', 'c2'),"
                "  ('10.0.0.9', 'gone');");
        }).has_value());
        std::mt19937 rng(42);
        const char* clients[] = {"10.0.0.1", "fd00::1", "10.0.0.2", "10.0.0.3", "", "10.0.0.9", "10.0.0.4"};
        std::int64_t t = kBase - 17'000;
        const std::int64_t step = 25'200'000 / (batches * 700);  // about 3.5 hours in all
        for (int b = 0; b < batches; ++b) {
            std::vector<model::Query> batch;
            for (int i = 0; i < 700; ++i) {
                t += static_cast<std::int64_t>(rng()) % (2 * step);
                std::int64_t ts = t - static_cast<std::int64_t>(rng() % 2000);
                int d = static_cast<int>(rng() % 97) % 23;
                batch.push_back(query(ts, "d" + std::to_string(d) + ".example", clients[rng() % 7],
                                      d % 4 == 0 || rng() % 10 == 0, rng() % 3 == 0));
            }
            if (live) clock.Set(batch.back().Time);
            ASSERT_TRUE(store->InsertQueries(batch).has_value());
        }
        clock.Set(std::chrono::system_clock::time_point(std::chrono::milliseconds(kBase + 4 * 3'600'000)));
    }

    // A new process on the same database; fresh: on an empty one.
    void reopen(bool fresh = false) {
        store.reset();
        if (fresh) {
            for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e);
        }
        auto s = Store::Open(dir.path(), clock);
        ASSERT_TRUE(s.has_value()) << s.error().message();
        store = std::move(*s);
        ref = Reference{store.get()};
    }

    // A few rows per second from now on, from two addresses, some blocked
    // or cached; the clock moves past them.
    void logSeconds(int seconds) {
        std::vector<model::Query> batch;
        for (int i = 0; i < seconds; ++i) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch());
            for (int j = 0; j < 3; ++j) {
                batch.push_back(query(ms.count() + j, fmt::format("n{}.example", (i + j) % 5),
                                      j == 0 ? "10.0.0.1" : "10.0.0.7", (i + j) % 4 == 0, j == 2));
            }
            clock.Advance(1s);
        }
        ASSERT_TRUE(store->InsertQueries(batch).has_value());
    }

    std::int64_t folded() {
        auto f = store->WithReader([](sqlite::Db& db) { return agg::foldedId(db); });
        EXPECT_TRUE(f.has_value());
        return f.value_or(-1);
    }

    // The number a query of the tables gives; sql ends in a WHERE clause.
    std::int64_t number(const std::string& sql) {
        std::int64_t n = -1;
        ref.rows(sql + " AND ? = 0", 0, [&](sqlite::Stmt& r) { n = r.Int(0); });
        return n;
    }

    // Aggregate cells below zero: counts taken away that were never added.
    std::int64_t negativeCells() {
        auto n = store->WithReader([](sqlite::Db& db) -> Result<std::int64_t> {
            auto stmt = db.Prepare(
                "SELECT (SELECT COUNT(*) FROM qagg_totals WHERE total < 0 OR blocked < 0 OR cached < 0) + "
                "(SELECT COUNT(*) FROM qagg_domain WHERE n < 0) + (SELECT COUNT(*) FROM qagg_client WHERE n < 0)");
            if (!stmt) return fail(stmt.error());
            if (auto st = StepRow(*stmt); !st) return fail(st.error());
            return stmt->Int(0);
        });
        EXPECT_TRUE(n.has_value());
        return n.value_or(-1);
    }

    // Page of a search or a scope, compared with plain SQL over the raw
    // table: every row in order at several limits and offsets, and the total
    // up to cap.
    struct PageSearch {
        const char* name;
        std::string text;
        bool scoped;
        std::vector<std::string> clients;
        std::optional<bool> blocked;
    };
    void expectPagesEqualPlainSQL(const std::vector<PageSearch>& searches, std::int64_t cap) {
        for (const auto& c : searches) {
            SCOPED_TRACE(c.name);
            std::string cond = "instr(lower(domain), lower(?)) > 0";
            if (c.scoped) {
                std::string in;
                for (const auto& a : c.clients) in += fmt::format("{}'{}'", in.empty() ? "" : ",", a);
                cond += " AND client IN (" + in + ")";
            }
            if (c.blocked) cond += fmt::format(" AND blocked = {}", *c.blocked ? 1 : 0);
            std::vector<std::string> want;
            auto st = store->WithReader([&](sqlite::Db& db) -> Status {
                auto stmt = db.Prepare("SELECT ts, domain, client, blocked FROM queries NOT INDEXED WHERE " + cond +
                                       " ORDER BY id DESC");
                if (!stmt) return fail(stmt.error());
                stmt->Bind(1, c.text);
                while (true) {
                    auto row = stmt->Step();
                    if (!row) return fail(row.error());
                    if (!*row) return {};
                    const auto ts = std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::milliseconds(stmt->Int(0)));
                    want.push_back(fmt::format("{}|{}|{}|{}", ts.count(), stmt->Text(1), stmt->Text(2),
                                               stmt->Int(3) == 1));
                }
            });
            ASSERT_TRUE(st.has_value()) << st.error().message();
            const auto n = static_cast<std::int64_t>(want.size());
            for (auto [limit, offset] : {std::pair{100, 0}, {7, 0}, {5, 3}, {10, 35}, {100, 9'950}}) {
                auto page = store->Page(c.scoped, c.clients, c.text, c.blocked, limit, offset);
                ASSERT_TRUE(page.has_value()) << page.error().message();
                EXPECT_EQ(page->Total, std::min<std::int64_t>(n, cap)) << "limit " << limit << " offset " << offset;
                EXPECT_EQ(page->Capped, n > cap);
                std::vector<std::string> got;
                for (const auto& q : page->Rows)
                    got.push_back(fmt::format("{}|{}|{}|{}", q.Time.time_since_epoch().count(), q.Domain, q.Client,
                                              q.Blocked));
                const auto from = std::min<std::size_t>(want.size(), static_cast<std::size_t>(offset));
                const auto to = std::min<std::size_t>(want.size(), from + static_cast<std::size_t>(limit));
                EXPECT_EQ(got, std::vector<std::string>(want.begin() + static_cast<std::ptrdiff_t>(from),
                                                        want.begin() + static_cast<std::ptrdiff_t>(to)))
                    << "limit " << limit << " offset " << offset;
            }
        }
    }

    std::vector<std::int64_t> sinces() {
        return {0,
                kBase,                    // whole hour
                kBase + 600'000,          // whole ten minutes
                kBase + 60'000,           // whole minute
                kBase + 1'234'567,        // none of these
                kBase + 2 * 3'600'000 + 59'999,
                kBase + 3'600'000 + 10'001,  // early in a minute
                kBase + 100 * 3'600'000};  // after every row
    }

    // few: a handful of windows, for the larger log.
    void expectReportsEqualPlainSQL(bool few = false) {
        auto all = sinces();
        expectReportsEqualPlainSQLSince(few ? std::vector<std::int64_t>{all[0], all[4], all[5]} : all, few);
    }

    void expectReportsEqualPlainSQLSince(const std::vector<std::int64_t>& windows, bool few = false) {
        // Page totals scoped to addresses, counted from the aggregates, and
        // their rows, repeated addresses counted once.
        for (const auto& clients : {std::vector<std::string>{"10.0.0.1"}, {"10.0.0.7", "", "10.0.0.4"},
                                    {"fd00::1", "10.0.0.1", "fd00::1"}}) {
            for (auto blocked : {std::optional<bool>{}, std::optional<bool>{true}, std::optional<bool>{false}}) {
                auto page = store->Page(true, clients, "", blocked, 1, 0);
                ASSERT_TRUE(page.has_value());
                std::string in, cond = blocked ? fmt::format(" AND blocked = {}", *blocked ? 1 : 0) : "";
                for (const auto& c : clients) in += fmt::format("{}'{}'", in.empty() ? "" : ",", c);
                std::int64_t plain = 0;
                ref.rows("SELECT COUNT(*) FROM queries WHERE ts >= ? AND client IN (" + in + ")" + cond, 0,
                         [&](sqlite::Stmt& r) { plain = r.Int(0); });
                EXPECT_EQ(page->Total, std::min<std::int64_t>(plain, 10'000)) << in << cond;
                EXPECT_EQ(page->Capped, plain > 10'000) << in << cond;
                for (auto [limit, offset] : {std::pair{7, 0}, {5, 3}, {100, 40}}) {
                    auto rows = store->Page(true, clients, "", blocked, limit, offset);
                    ASSERT_TRUE(rows.has_value());
                    std::vector<std::string> got, want;
                    for (const auto& q : rows->Rows)
                        got.push_back(fmt::format("{}|{}|{}|{}", q.Time.time_since_epoch().count(), q.Domain,
                                                  q.Client, q.Blocked));
                    ref.rows(fmt::format("SELECT ts, domain, client, blocked FROM queries NOT INDEXED WHERE ts >= ? "
                                         "AND client IN ({}){} ORDER BY id DESC LIMIT ? OFFSET {}",
                                         in, cond, offset),
                             0,
                             [&](sqlite::Stmt& r) {
                                 const auto ts = std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                     std::chrono::milliseconds(r.Int(0)));
                                 want.push_back(fmt::format("{}|{}|{}|{}", ts.count(), r.Text(1), r.Text(2),
                                                            r.Int(3) == 1));
                             },
                             limit);
                    EXPECT_EQ(got, want) << in << cond << " limit " << limit << " offset " << offset;
                }
            }
        }
        for (auto since : windows) {
            SCOPED_TRACE(since);
            auto s = store->Summary(since);
            ASSERT_TRUE(s.has_value()) << s.error().message();
            EXPECT_EQ(*s, ref.summary(since));
            for (auto kind : {"blocked", "allowed", "", "other"}) {
                for (int limit : {3, 100}) {
                    if (few && limit == 3) continue;
                    auto top = store->Top(since, kind, limit);
                    ASSERT_TRUE(top.has_value());
                    EXPECT_EQ(*top, ref.top(since, kind, limit)) << kind << " " << limit;
                }
            }
            for (std::int64_t width : {600'000, 3'600'000, 60'000, 90'000, 7}) {
                if (few && width < 60'000) continue;
                auto tl = store->Timeline(since, std::chrono::milliseconds(width));
                ASSERT_TRUE(tl.has_value());
                EXPECT_EQ(*tl, ref.timeline(since, width)) << width;
            }
            for (int limit : {2, 50}) {
                auto cs = store->ClientStats(since, limit);
                ASSERT_TRUE(cs.has_value());
                EXPECT_EQ(*cs, ref.clientStats(since, limit)) << limit;
            }
        }
    }
};

TEST_F(ReportFixture, ReportsEqualThePlainQueriesBeforeAndAfterPruning) {
    fill();
    expectReportsEqualPlainSQL();
    ASSERT_TRUE(store->Prune(std::chrono::milliseconds(3 * 3'600'000 - 1'000'000)).has_value());
    expectReportsEqualPlainSQL();
}

TEST_F(ReportFixture, FoldedAggregatesAndTheRawTailTogether) {
    // Part of the log is in the aggregates and part is read raw.
    fill(6, true);
    auto folded = store->WithReader([](sqlite::Db& db) { return agg::foldedId(db); });
    ASSERT_TRUE(folded.has_value());
    EXPECT_GT(*folded, 0);
    EXPECT_LT(*folded, 4200);
    expectReportsEqualPlainSQL();
    // A new process reads the unfolded tail back.
    reopen();
    expectReportsEqualPlainSQL();
    ASSERT_TRUE(store->Prune(std::chrono::milliseconds(3 * 3'600'000 - 1'000'000)).has_value());
    expectReportsEqualPlainSQL();
}

TEST_F(ReportFixture, HoursSummedUpAsTheLogMovesOnAndRowsArrivingLateForThem) {
    // Fourteen hours, folded as they are lived, so hours and six hours are
    // summed up along the way; some rows come an hour and more late, into
    // hours already summed up.
    std::mt19937 rng(5);
    const char* clients[] = {"10.0.0.1", "10.0.0.2", "", "10.0.0.4", "10.0.0.7"};
    std::int64_t t = kBase + 1'000;
    for (int b = 0; b < 60; ++b) {
        std::vector<model::Query> batch;
        for (int i = 0; i < 300; ++i) {
            t += static_cast<std::int64_t>(rng() % 5600);
            const std::int64_t late = rng() % 40 == 0 ? 4'000'000 + static_cast<std::int64_t>(rng() % 9'000'000) : 0;
            const int d = static_cast<int>(rng() % 61) % 37;
            batch.push_back(query(t - late, fmt::format("d{}.example", d), clients[rng() % 5], d % 3 == 0,
                                  rng() % 4 == 0));
        }
        clock.Set(batch.back().Time);
        ASSERT_TRUE(store->InsertQueries(batch).has_value());
        clock.Advance(61s);
    }
    auto rolled = store->WithReader([](sqlite::Db& db) { return agg::rolledUpTo(db); });
    ASSERT_TRUE(rolled.has_value());
    EXPECT_GE((*rolled)[1], (kBase + 12 * 3'600'000) / 3'600'000);
    EXPECT_GE((*rolled)[2], (kBase + 12 * 3'600'000) / 21'600'000);
    const std::vector<std::int64_t> windows = {0,
                                               kBase + 600'000,
                                               kBase + 3 * 3'600'000 + 1,
                                               kBase + 5 * 3'600'000 + 1'800'000,
                                               kBase + 6 * 3'600'000,
                                               kBase + 11 * 3'600'000 + 77'777,
                                               t - 1'000};
    expectReportsEqualPlainSQLSince(windows, true);
    ASSERT_TRUE(store->Prune(std::chrono::milliseconds(t - kBase - 7 * 3'600'000 + 61'000 * 60)).has_value());
    EXPECT_EQ(negativeCells(), 0);
    expectReportsEqualPlainSQLSince(windows, true);
    reopen();
    expectReportsEqualPlainSQLSince(windows, true);
}

TEST_F(ReportFixture, TextKeyedAggregatesAreConvertedOnceAndReportTheSame) {
    fill(6, true);
    ASSERT_GT(folded(), 0);
    // The layout before name ids: the per-name rows keyed by the name, each
    // name's newest folded row in qagg_domains, every level written by each
    // fold.
    std::string old =
        "DROP TABLE qagg_domain; DROP TABLE qagg_names; DROP TABLE qagg_rolled; DELETE FROM qagg_client;"
        "DROP TABLE qagg_name_rows; DROP TABLE qagg_client_rows; DROP TABLE qagg_name_last; DROP TABLE qagg_listed;"
        "CREATE TABLE qagg_domain (level INTEGER NOT NULL, bucket INTEGER NOT NULL, key TEXT NOT NULL, "
        "  blocked INTEGER NOT NULL, n INTEGER NOT NULL, PRIMARY KEY(level, bucket, key, blocked)) WITHOUT ROWID;"
        "CREATE TABLE qagg_domains (domain TEXT PRIMARY KEY, last_ts INTEGER NOT NULL, last_id INTEGER NOT NULL) "
        "  WITHOUT ROWID;"
        "CREATE INDEX idx_qagg_domains_last ON qagg_domains(last_ts);"
        "INSERT INTO qagg_domains SELECT domain, MAX(ts), MAX(id) FROM queries "
        "  WHERE id <= (SELECT folded_id FROM qagg_state) GROUP BY domain;";
    for (std::int64_t level : {600'000, 3'600'000, 21'600'000}) {
        for (const char* t : {"domain", "client"}) {
            old += fmt::format(
                "INSERT INTO qagg_{1} SELECT {0}, ts / {0}, IFNULL({1}, ''), blocked = 1, COUNT(*) FROM queries "
                "WHERE id <= (SELECT folded_id FROM qagg_state) GROUP BY 2, 3, 4;",
                level, t);
        }
    }
    const auto summaryBefore = store->Summary(0);
    ASSERT_TRUE(summaryBefore.has_value());
    ASSERT_TRUE(store->WithWriter([&](sqlite::Db& db) { return db.Exec(old); }).has_value());
    auto tables = [&] {
        std::vector<std::string> out;
        ref.rows("SELECT name FROM sqlite_master WHERE name LIKE '%qagg%' AND ? = 0 ORDER BY name", 0,
                 [&](sqlite::Stmt& r) { out.push_back(r.Text(0)); });
        return out;
    };
    reopen();
    const std::vector<std::string> converted = {
        "idx_qagg_client_key", "idx_qagg_names_last", "qagg_client",  "qagg_client_rows",
        "qagg_domain",         "qagg_listed",         "qagg_name_last", "qagg_name_rows", "qagg_names", "qagg_rolled",
        "qagg_state",          "qagg_totals",         "sqlite_autoindex_qagg_names_1"};
    EXPECT_EQ(tables(), converted);
    EXPECT_EQ(*store->Summary(0), *summaryBefore);
    EXPECT_GT(folded(), 0);
    expectReportsEqualPlainSQL();
    // A second open changes nothing; the converted tables take new folds
    // and prunes.
    const auto idsBefore = store->WithReader([](sqlite::Db& db) -> Result<std::int64_t> {
        auto stmt = db.Prepare("SELECT SUM(id * length(name)) FROM qagg_names");
        if (!stmt) return fail(stmt.error());
        if (auto st = StepRow(*stmt); !st) return fail(st.error());
        return stmt->Int(0);
    });
    reopen();
    EXPECT_EQ(tables(), converted);
    EXPECT_EQ(store->WithReader([](sqlite::Db& db) -> Result<std::int64_t> {
        auto stmt = db.Prepare("SELECT SUM(id * length(name)) FROM qagg_names");
        if (!stmt) return fail(stmt.error());
        if (auto st = StepRow(*stmt); !st) return fail(st.error());
        return stmt->Int(0);
    }), idsBefore);
    logSeconds(30);
    clock.Advance(2h);
    logSeconds(5);
    expectReportsEqualPlainSQL();
    // Rows folded before the row lists are read from the log, the rest
    // through the lists.
    const std::vector<PageSearch> searches = {{"a name", "d1", false, {}, std::nullopt},
                                              {"a name for a client", "n1", true, {"10.0.0.1"}, std::nullopt},
                                              {"every name, blocked", "example", false, {}, true}};
    expectPagesEqualPlainSQL(searches, 10'000);
    ASSERT_TRUE(store->Prune(std::chrono::milliseconds(3 * 3'600'000)).has_value());
    EXPECT_EQ(negativeCells(), 0);
    expectReportsEqualPlainSQL();
}

TEST_F(ReportFixture, AggregatesOfAnOlderDatabaseAreRebuiltAtOpen) {
    fill();
    // A database written before the aggregates existed.
    ASSERT_TRUE(store->WithWriter([](sqlite::Db& db) {
        return db.Exec("DROP TABLE qagg_totals; DROP TABLE qagg_domain; DROP TABLE qagg_client; "
                       "DROP TABLE qagg_names; DROP TABLE qagg_state; DROP TABLE qagg_name_rows; "
                       "DROP TABLE qagg_client_rows; DROP TABLE qagg_name_last; DROP TABLE qagg_listed;");
    }).has_value());
    reopen();
    expectReportsEqualPlainSQL();
}

TEST_F(ReportFixture, RowsLoggedAfterAPruneEmptiedTheLogAreCounted) {
    fill(6, true);
    ASSERT_GT(folded(), 0);
    // Every row is older than the retention: the log is left empty, and
    // SQLite numbers the next rows from 1 again.
    clock.Set(std::chrono::system_clock::time_point(std::chrono::milliseconds(kBase + 10 * 3'600'000)));
    ASSERT_TRUE(store->Prune(0ms).has_value());
    EXPECT_EQ(*store->Summary(0), Summary{});
    expectReportsEqualPlainSQL();

    // The first batch is folded as the second comes a minute later.
    logSeconds(20);
    clock.Advance(1min);
    logSeconds(5);
    EXPECT_EQ(folded(), 60);
    EXPECT_EQ(store->Summary(0)->Total, 75);
    expectReportsEqualPlainSQL();

    // Unfolded rows at a restart are read back; a later prune takes away
    // only rows that were counted.
    reopen();
    EXPECT_EQ(store->Summary(0)->Total, 75);
    expectReportsEqualPlainSQL();
    logSeconds(5);
    ASSERT_TRUE(store->Prune(75s).has_value());
    EXPECT_EQ(store->Summary(0)->Total, 45);
    EXPECT_EQ(negativeCells(), 0);
    expectReportsEqualPlainSQL();
    reopen();
    expectReportsEqualPlainSQL();
    ASSERT_TRUE(store->Prune(0ms).has_value());
    EXPECT_EQ(*store->Summary(0), Summary{});
    EXPECT_EQ(negativeCells(), 0);
}

TEST_F(ReportFixture, AggregatesThatDisagreeWithTheLogAreStartedOverAtOpen) {
    // States that a log pruned empty left behind before its fold state was
    // reset with it.
    const struct {
        const char* name;
        const char* sql;
    } rows[] = {
        {"new rows below the folded id", "UPDATE qagg_state SET folded_id = 1000000"},
        {"folded rows missing from the aggregates",
         "UPDATE qagg_totals SET total = total - 7 WHERE level = 3600000 AND bucket = "
         "(SELECT MIN(bucket) FROM qagg_totals WHERE level = 3600000)"},
        {"an empty log with counts and a folded id", "DELETE FROM queries"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        reopen(true);
        fill(6, true);
        ASSERT_GT(folded(), 0);
        ASSERT_TRUE(store->WithWriter([&](sqlite::Db& db) { return db.Exec(r.sql); }).has_value());
        reopen();
        expectReportsEqualPlainSQL();
        logSeconds(10);
        expectReportsEqualPlainSQL();
        ASSERT_TRUE(store->Prune(std::chrono::milliseconds(3 * 3'600'000)).has_value());
        EXPECT_EQ(negativeCells(), 0);
        expectReportsEqualPlainSQL();
    }
}

TEST_F(ReportFixture, ALogStartedOverIsFoldedAgainInChunks) {
    // More rows than one fold takes: a day of them, two a second.
    std::vector<model::Query> batch;
    for (int i = 0; i < 70'000; ++i) {
        batch.push_back(query(kBase - 86'400'000 + i * 500, fmt::format("d{}.example", i % 300),
                              fmt::format("10.0.0.{}", i % 7), i % 5 == 0, i % 3 == 0));
        if (batch.size() == 2048 || i == 69'999) {
            ASSERT_TRUE(store->InsertQueries(batch).has_value());
            batch.clear();
        }
    }
    ASSERT_TRUE(store->WithWriter([](sqlite::Db& db) {
        return db.Exec("UPDATE qagg_state SET folded_id = 1000000");
    }).has_value());
    reopen();
    EXPECT_EQ(folded(), 0);
    logSeconds(1);
    EXPECT_EQ(folded(), 65'536);
    expectReportsEqualPlainSQL(true);
}

TEST_F(ReportFixture, AFoldThatFailsKeepsEveryRowAndTheAggregatesStartOver) {
    fill(6, true);
    ASSERT_GT(folded(), 0);
    // Past the filled rows, so the tail ages.
    clock.Set(std::chrono::system_clock::time_point(std::chrono::milliseconds(kBase + 10 * 3'600'000)));
    // A name in the table that the folds' screen never saw: the fold that
    // next meets it takes it for new, and its insert fails.
    ASSERT_TRUE(store->WithWriter([](sqlite::Db& db) {
        return db.Exec("INSERT INTO qagg_names(name, last_bucket) VALUES ('n1.example', 0)");
    }).has_value());
    const auto rows = [&] {
        std::int64_t n = 0;
        ref.rows("SELECT COUNT(*) FROM queries WHERE id > ?", 0, [&](sqlite::Stmt& r) { n = r.Int(0); });
        return n;
    };
    const std::int64_t before = rows();
    // Each batch folds the one before: the second's fold fails, then the
    // log is folded anew. Until then the planted name is the fault the
    // reports show (one distinct name too few).
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        logSeconds(11);
        EXPECT_EQ(rows(), before + 33 * (i + 1));
        if (i > 0) expectReportsEqualPlainSQL(true);
    }
    EXPECT_EQ(folded(), before + 99);
    EXPECT_EQ(negativeCells(), 0);
    ASSERT_TRUE(store->Prune(std::chrono::milliseconds(3 * 3'600'000)).has_value());
    EXPECT_EQ(negativeCells(), 0);
    expectReportsEqualPlainSQL();
}

TEST_F(ReportFixture, EmptyLog) {
    auto s = store->Summary(0);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, Summary{});
    EXPECT_TRUE(store->Top(0, "blocked", 10)->empty());
    EXPECT_TRUE(store->Timeline(0, 10min)->empty());
    EXPECT_TRUE(store->ClientStats(0, 50)->empty());
    auto page = store->Page(false, {}, "", std::nullopt, 100, 0);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->Total, 0);
    EXPECT_FALSE(page->Capped);
    EXPECT_TRUE(page->Rows.empty());
    EXPECT_FALSE(store->Timeline(0, 0ms).has_value());
    EXPECT_EQ(base::dumpJson(toJson(Summary{1, 2, 3, 4})),
              R"({"total":1,"blocked":2,"cached":3,"unique_domains":4})");
}

TEST_F(ReportFixture, TwoRowsInOneTenMinuteBucket) {
    ASSERT_TRUE(store->InsertQueries(std::vector{query(kBase + 1'000, "a.example", "x"),
                                                 query(kBase + 31'000, "a.example", "x", true)})
                    .has_value());
    auto tl = store->Timeline(kBase + 500, 10min);
    ASSERT_TRUE(tl.has_value());
    EXPECT_EQ(*tl, (std::vector<Bucket>{{kBase, 2, 1}}));
}

TEST_F(ReportFixture, PageTotalsCapsAndFilters) {
    std::vector<model::Query> batch;
    for (int i = 0; i < 11; ++i) batch.push_back(query(kBase + i, "ads.example", "10.0.0.1", true));
    for (int i = 0; i < 10; ++i) batch.push_back(query(kBase + 100 + i, "ok.example", "10.0.0.2"));
    batch.push_back(query(kBase + 200, "a_b.example", "10.0.0.2"));
    batch.push_back(query(kBase + 201, "axb.example", "10.0.0.2"));
    batch.push_back(query(kBase + 202, "100%.example", "10.0.0.2"));
    batch.push_back(query(kBase + 203, "back\\slash.example", "10.0.0.2"));
    batch.back().Upstream = "1.1.1.1:53";
    ASSERT_TRUE(store->InsertQueries(batch).has_value());
    store->SetCountCap(10);

    const struct {
        const char* name;
        bool scoped;
        std::vector<std::string> clients;
        std::string search;
        std::optional<bool> blocked;
        std::int64_t total;
        bool capped;
    } cases[] = {
        {"unfiltered is exact", false, {}, "", std::nullopt, 25, false},
        {"blocked over the cap", false, {}, "", true, 10, true},
        {"allowed over the cap", false, {}, "", false, 10, true},
        {"search over the cap", false, {}, "ADS.", std::nullopt, 10, true},
        {"search exactly the cap", false, {}, "ok.", std::nullopt, 10, false},
        {"underscore is literal", false, {}, "a_b", std::nullopt, 1, false},
        {"percent is literal", false, {}, "0%", std::nullopt, 1, false},
        {"backslash is literal", false, {}, "k\\s", std::nullopt, 1, false},
        {"scoped and allowed", true, {"10.0.0.2"}, "", false, 10, true},
        {"scoped and blocked", true, {"10.0.0.2"}, "", true, 0, false},
        {"scoped search", true, {"10.0.0.1", "10.0.0.2"}, "example", true, 10, true},
        {"scoped without addresses", true, {}, "", std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        auto page = store->Page(c.scoped, c.clients, c.search, c.blocked, 100, 0);
        ASSERT_TRUE(page.has_value()) << c.name;
        EXPECT_EQ(page->Total, c.total) << c.name;
        EXPECT_EQ(page->Capped, c.capped) << c.name;
        EXPECT_EQ(static_cast<std::int64_t>(page->Rows.size()),
                  c.capped ? std::max<std::int64_t>(c.total, static_cast<std::int64_t>(page->Rows.size())) : c.total)
            << c.name;
    }

    auto first = store->Page(false, {}, "", std::nullopt, 2, 0);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->Rows.size(), 2u);
    EXPECT_EQ(first->Rows[0].Domain, "back\\slash.example");
    EXPECT_EQ(first->Rows[0].Upstream, "1.1.1.1:53");
    EXPECT_EQ(first->Rows[0].Time, std::chrono::system_clock::time_point(std::chrono::milliseconds(kBase + 203)));
    EXPECT_EQ(first->Rows[1].Domain, "100%.example");
    EXPECT_EQ(first->Rows[1].Upstream, "");
    auto second = store->Page(false, {}, "", std::nullopt, 2, 2);
    EXPECT_EQ(second->Rows[0].Domain, "axb.example");
}

TEST_F(ReportFixture, SearchesEqualPlainSQL) {
    // The traffic of fill, folded in part, then names found in few buckets,
    // with "%", "_" and a backslash in them, rows of their own arriving late,
    // and more names matching one search than the aggregates path reads.
    fill(6, true);
    std::vector<model::Query> extra;
    const char* rare[] = {"a_b.rare.example", "a%b.rare.example", "axb.rare.example", "back\\slash.rare.example"};
    for (int i = 0; i < 12; ++i) {
        extra.push_back(query(kBase + 3'600'000 + i * 250'000, rare[i % 4], i % 3 == 0 ? "10.0.0.1" : "10.0.0.2",
                              i % 2 == 0));
    }
    for (int i = 0; i < 300; ++i)
        extra.push_back(query(kBase + 60'000 + i * 40'000, fmt::format("many{}.example", i), "10.0.0.3"));
    ASSERT_TRUE(store->InsertQueries(extra).has_value());
    store->SetCountCap(40);

    const std::vector<PageSearch> searches = {
        {"rare name", "rare.example", false, {}, std::nullopt},
        {"underscore is literal", "a_b", false, {}, std::nullopt},
        {"percent is literal", "a%b", false, {}, std::nullopt},
        {"backslash is literal", "k\\s", false, {}, std::nullopt},
        {"upper case", "AXB.RARE", false, {}, std::nullopt},
        {"rare and blocked", "rare", false, {}, true},
        {"rare for one client", "rare", true, {"10.0.0.1"}, std::nullopt},
        {"rare, allowed, for two clients", "rare", true, {"10.0.0.2", "10.0.0.1"}, false},
        {"common name", "d1", false, {}, std::nullopt},
        {"common and blocked", "d1", false, {}, true},
        {"common for one client", "d2", true, {"10.0.0.4"}, false},
        {"common for an empty address", "example", true, {""}, std::nullopt},
        {"one common name", "d7.example", false, {}, false},
        {"many names", "many", false, {}, std::nullopt},
        {"many names for one client", "MANY1", true, {"10.0.0.3"}, std::nullopt},
        {"no match", "nowhere", false, {}, std::nullopt},
    };
    auto expectEqual = [&] { expectPagesEqualPlainSQL(searches, 40); };
    expectEqual();
    // A new process on the same database reads its tail back.
    reopen();
    store->SetCountCap(40);
    expectEqual();
    ASSERT_TRUE(store->Prune(std::chrono::milliseconds(3 * 3'600'000 - 1'000'000)).has_value());
    expectEqual();
}

// A log over several chunks of the row lists, folded as it is written: pages
// of searches and of scopes read through the lists equal plain SQL, also
// once a prune has left a chunk half empty and in a new process.
TEST_F(ReportFixture, PagesThroughTheRowListsEqualPlainSQL) {
    const std::int64_t rows = 3 * agg::kChunkRows + 1'000;
    const char* clients[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "fd00::1", ""};
    std::mt19937 rng(7);
    std::vector<model::Query> batch;
    for (std::int64_t i = 0; i < rows; ++i) {
        const std::int64_t ts = kBase + i * 200 - static_cast<std::int64_t>(rng() % 3'000);
        const auto n = static_cast<int>(rng() % 300) % (1 + static_cast<int>(rng() % 150));
        std::string name = i % 9'000 == 17 ? "needle.rare.example" : fmt::format("n{}.example", n);
        batch.push_back(query(ts, std::move(name), clients[rng() % 5], n % 5 == 0, rng() % 2 == 0));
        if (batch.size() == 2048 || i + 1 == rows) {
            clock.Set(batch.back().Time);
            ASSERT_TRUE(store->InsertQueries(batch).has_value());
            batch.clear();
        }
    }
    // Then rows that stay in the tail.
    logSeconds(20);
    ASSERT_GT(folded(), 2 * agg::kChunkRows);

    const std::vector<PageSearch> searches = {
        {"a rare name", "needle", false, {}, std::nullopt},
        {"a rare name, blocked", "NEEDLE.rare", false, {}, false},
        {"a rare name for two clients", "needle", true, {"10.0.0.2", "fd00::1"}, std::nullopt},
        {"a common name", "n0.example", false, {}, std::nullopt},
        {"every name, capped", "EXAMPLE", false, {}, std::nullopt},
        {"every name for a client, capped", "example", true, {"10.0.0.1"}, std::nullopt},
        {"names of one prefix", "n1", false, {}, true},
        {"names of one prefix for a client", "n1", true, {"10.0.0.3"}, false},
        {"a client's page", "", true, {"10.0.0.1"}, std::nullopt},
        {"a client's blocked rows", "", true, {"10.0.0.2", "10.0.0.7"}, true},
        {"a client of the tail only", "", true, {"10.0.0.7"}, std::nullopt},
        {"the empty address", "", true, {""}, std::nullopt},
    };
    expectPagesEqualPlainSQL(searches, 10'000);
    // The oldest rows go up to the middle of a chunk.
    clock.Set(std::chrono::system_clock::time_point(
        std::chrono::milliseconds(kBase + (agg::kChunkRows * 3 / 2) * 200 + 40'000'000)));
    ASSERT_TRUE(store->Prune(40'000'000ms).has_value());
    expectPagesEqualPlainSQL(searches, 10'000);
    reopen();
    expectPagesEqualPlainSQL(searches, 10'000);
}

// Names a fold holds one row of keep that row with the name instead of in
// its row list: every search finds them beside names of several rows in the
// same chunk, as the log holds them, also after a prune cut a chunk in two
// and in a new process.
TEST_F(ReportFixture, NamesOfOneRowAndOfSeveralInAChunkAreFoundByEverySearch) {
    const char* clients[] = {"10.0.0.1", "10.0.0.2", "fd00::1", ""};
    std::mt19937 rng(11);
    std::int64_t t = 0;
    std::vector<std::int64_t> starts;
    // Each batch is a fold of its own (the one before is ten seconds old
    // when it comes): common names, names of one row, names of two, and
    // names of one row in two folds each.
    auto logFold = [&](int f) {
        t = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch()).count();
        starts.push_back(t);
        std::vector<model::Query> batch;
        for (int i = 0; i < 4'000; ++i) {
            std::string name = fmt::format("c{}.example", rng() % 30);
            if (i % 250 == 7) name = fmt::format("one{}-{}.solo.example", f, i / 250);
            if (i % 250 == 90 || i % 250 == 180) name = fmt::format("two{}-{}.pair.example", f, i / 250);
            if (i % 1'000 == 500 && f % 2 == 1) name = fmt::format("again{}.example", i / 1'000);
            batch.push_back(query(t, std::move(name), clients[rng() % 4], rng() % 3 == 0, rng() % 2 == 0));
            t += 2;
        }
        clock.Set(batch.back().Time);
        ASSERT_TRUE(store->InsertQueries(batch).has_value());
        clock.Advance(11s);
    };
    for (int f = 0; f < 6; ++f) logFold(f);
    ASSERT_GT(folded(), agg::kChunkRows);
    // The names of one row in a fold are lone rows, listed nowhere else.
    EXPECT_EQ(number("SELECT COUNT(*) FROM qagg_names WHERE name LIKE '%.solo.example' AND lone IS NOT NULL"),
              5 * 16);
    EXPECT_EQ(number("SELECT COUNT(*) FROM qagg_names WHERE name LIKE '%.pair.example' AND lone IS NOT NULL"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM qagg_name_rows r JOIN qagg_names n ON n.id = r.name_id "
                       "WHERE n.name LIKE '%.solo.example'"),
              0);

    const std::vector<PageSearch> searches = {
        {"a name of one row", "one2-3.solo", false, {}, std::nullopt},
        {"every name of one row", "solo", false, {}, std::nullopt},
        {"names of one row, blocked", "SOLO", false, {}, true},
        {"names of one row, allowed", "solo", false, {}, false},
        {"names of one row for two clients", "solo", true, {"10.0.0.2", "fd00::1"}, std::nullopt},
        {"names of one row for a client, blocked", "solo", true, {"10.0.0.1"}, true},
        {"names of one row for the empty address", "solo", true, {""}, std::nullopt},
        {"a name of two rows", "two1-5.pair", false, {}, std::nullopt},
        {"one row and two in one fold", "1-4.", false, {}, std::nullopt},
        {"one row and two, blocked", "3-1", false, {}, true},
        {"one row in each of two folds", "again", false, {}, std::nullopt},
        {"every kind of name, capped", "example", false, {}, std::nullopt},
        {"every kind of name for a client", ".", true, {"10.0.0.2"}, false},
    };
    auto expectAll = [&] {
        expectPagesEqualPlainSQL(searches, 10'000);
        expectReportsEqualPlainSQL(true);
    };
    expectAll();
    // The tail holds names of one row too.
    logFold(6);
    expectAll();
    // The oldest rows go up to the middle of a fold in the second chunk,
    // lone rows of that chunk among them.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch()).count();
    ASSERT_TRUE(store->Prune(std::chrono::milliseconds(now - (starts[4] + 2'000))).has_value());
    expectAll();
    reopen();
    expectAll();
    // A new process gives new names lone rows again.
    logFold(7);
    logFold(8);
    EXPECT_GT(number("SELECT COUNT(*) FROM qagg_names WHERE name LIKE 'one7-%' AND lone IS NOT NULL"), 0);
    expectAll();
}

// A database written before lone rows existed keeps its names, ids and
// row lists; its names take lone rows from then on.
TEST_F(ReportFixture, ADatabaseWithoutLoneRowsKeepsItsListsAndTakesThemFromNowOn) {
    fill(6, true);
    ASSERT_GT(folded(), 0);
    // Every name has many rows in each fold, so the layout of today is the
    // one before, without the column.
    ASSERT_EQ(number("SELECT COUNT(*) FROM qagg_names WHERE lone IS NOT NULL"), 0);
    ASSERT_TRUE(store->WithWriter([](sqlite::Db& db) { return db.Exec("ALTER TABLE qagg_names DROP COLUMN lone"); })
                    .has_value());
    const auto ids = number("SELECT SUM(id * length(name)) FROM qagg_names WHERE 1");
    const auto listed = number("SELECT SUM(length(ids)) FROM qagg_name_rows WHERE 1");
    const auto summary = store->Summary(0);
    ASSERT_TRUE(summary.has_value());
    reopen();
    EXPECT_EQ(number("SELECT COUNT(*) FROM pragma_table_info('qagg_names') WHERE name = 'lone'"), 1);
    EXPECT_EQ(number("SELECT SUM(id * length(name)) FROM qagg_names WHERE 1"), ids);
    EXPECT_EQ(number("SELECT SUM(length(ids)) FROM qagg_name_rows WHERE 1"), listed);
    EXPECT_EQ(*store->Summary(0), *summary);
    expectReportsEqualPlainSQL();
    const std::vector<PageSearch> searches = {{"a name", "d1", false, {}, std::nullopt},
                                              {"a name for a client", "d2", true, {"10.0.0.1"}, std::nullopt},
                                              {"names of one row", "solo", false, {}, std::nullopt},
                                              {"every name, blocked", "example", false, {}, true}};
    expectPagesEqualPlainSQL(searches, 10'000);
    // New names of one row a fold, beside the old names.
    for (int f = 0; f < 3; ++f) {
        std::vector<model::Query> batch;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch()).count();
        for (int i = 0; i < 300; ++i) {
            batch.push_back(query(ms + i, i % 6 == 0 ? fmt::format("s{}-{}.solo.example", f, i) : "d1.example",
                                  i % 2 == 0 ? "10.0.0.1" : "10.0.0.2", i % 4 == 0));
        }
        ASSERT_TRUE(store->InsertQueries(batch).has_value());
        clock.Advance(11s);
    }
    logSeconds(1);
    EXPECT_GT(number("SELECT COUNT(*) FROM qagg_names WHERE lone IS NOT NULL"), 0);
    expectPagesEqualPlainSQL(searches, 10'000);
    expectReportsEqualPlainSQL();
    ASSERT_TRUE(store->Prune(std::chrono::milliseconds(3 * 3'600'000)).has_value());
    EXPECT_EQ(negativeCells(), 0);
    expectPagesEqualPlainSQL(searches, 10'000);
    expectReportsEqualPlainSQL();
    reopen();
    expectPagesEqualPlainSQL(searches, 10'000);
}

// Clients' pages as the tail grows, is folded, and after a prune emptied
// the log and its ids went to new rows: what the readers listed of the old
// rows is never taken for the new ones; then rows folded in one go.
TEST_F(ReportFixture, ClientPagesFollowTheTailAsItGrowsFoldsAndStartsOver) {
    const std::vector<PageSearch> pages = {
        {"a client's page", "", true, {"10.0.0.1"}, std::nullopt},
        {"two addresses, blocked", "", true, {"10.0.0.7", "fd00::1"}, true},
        {"an address twice, allowed", "", true, {"10.0.0.3", "10.0.0.3"}, false},
    };
    fill(6, true);
    ASSERT_GT(folded(), 0);
    expectPagesEqualPlainSQL(pages, 10'000);
    logSeconds(3);
    expectPagesEqualPlainSQL(pages, 10'000);
    clock.Advance(1min);
    logSeconds(2);
    expectPagesEqualPlainSQL(pages, 10'000);

    clock.Advance(10h);
    ASSERT_TRUE(store->Prune(0ms).has_value());
    expectPagesEqualPlainSQL(pages, 10'000);
    // More new rows than the old log held, none folded yet.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch()).count();
    const char* clients[] = {"10.0.0.7", "10.0.0.1", "10.0.0.3", "fd00::1"};
    std::vector<model::Query> batch;
    for (int i = 0; i < 6'000; ++i)
        batch.push_back(
            query(now + i, fmt::format("new{}.example", i % 4), clients[i % 3 + (i % 7 == 0)], i % 5 < 2));
    ASSERT_TRUE(store->InsertQueries(batch).has_value());
    EXPECT_LT(folded(), 6'000);
    expectPagesEqualPlainSQL(pages, 10'000);

    // Folded in one go: thousands of ids of one address or name in a chunk,
    // listed in rows that fit their page.
    clock.Advance(1min);
    logSeconds(1);
    EXPECT_GE(folded(), 6'000);
    for (const char* table : {"qagg_client_rows", "qagg_name_rows"}) {
        std::int64_t longest = 0;
        ref.rows(fmt::format("SELECT MAX(length(ids)) FROM {} WHERE ? = 0", table), 0,
                 [&](sqlite::Stmt& r) { longest = r.Int(0); });
        EXPECT_EQ(longest, static_cast<std::int64_t>(2 * agg::kListPieceIds)) << table;
    }
    expectPagesEqualPlainSQL(pages, 10'000);
    expectPagesEqualPlainSQL({{"a name of many rows", "new3.", false, {}, std::nullopt},
                              {"for one client", "new3.", true, {"10.0.0.7"}, true}},
                             10'000);
}

TEST_F(ReportFixture, UnfilteredTotalAfterPruningIsTheRemainingRows) {
    fill();
    clock.Set(std::chrono::system_clock::time_point(std::chrono::milliseconds(kBase + 2 * 3'600'000)));
    ASSERT_TRUE(store->Prune(1h).has_value());
    auto page = store->Page(false, {}, "", std::nullopt, 1, 0);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->Total, ref.summary(0).Total);
    EXPECT_GT(page->Total, 0);
}

}  // namespace
}  // namespace wardlet::store
