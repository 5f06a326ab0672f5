#include "store/query_agg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "store/bulk.hpp"
#include "store/errors.hpp"

namespace wardlet::store::agg {
namespace {

constexpr std::string_view kTables = R"sql(
CREATE TABLE IF NOT EXISTS qagg_totals (
  level INTEGER NOT NULL, bucket INTEGER NOT NULL,
  total INTEGER NOT NULL, blocked INTEGER NOT NULL, cached INTEGER NOT NULL,
  PRIMARY KEY(level, bucket)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS qagg_domain (
  level INTEGER NOT NULL, bucket INTEGER NOT NULL, key TEXT NOT NULL,
  blocked INTEGER NOT NULL, n INTEGER NOT NULL,
  PRIMARY KEY(level, bucket, key, blocked)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS qagg_client (
  level INTEGER NOT NULL, bucket INTEGER NOT NULL, key TEXT NOT NULL,
  blocked INTEGER NOT NULL, n INTEGER NOT NULL,
  PRIMARY KEY(level, bucket, key, blocked)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS qagg_domains (
  domain TEXT PRIMARY KEY, last_ts INTEGER NOT NULL, last_id INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_qagg_domains_last ON qagg_domains(last_ts);
CREATE TABLE IF NOT EXISTS qagg_state (
  id INTEGER PRIMARY KEY CHECK(id = 1), folded_id INTEGER NOT NULL);
)sql";

// An older log is aggregated whole, once.
Status backfill(sqlite::Db& db) {
    std::string sql = "BEGIN;";
    for (auto level : {kMinute, kHour}) {
        sql += fmt::format(
            "INSERT INTO qagg_totals SELECT {0}, ts / {0}, COUNT(*), SUM(blocked = 1), "
            "SUM(cached = 1) FROM queries GROUP BY 2;",
            level);
    }
    for (auto level : kKeyLevels) {
        for (auto [table, column] : {std::pair{"qagg_domain", "domain"}, {"qagg_client", "IFNULL(client, '')"}}) {
            sql += fmt::format(
                "INSERT INTO {1} SELECT {0}, ts / {0}, {2}, blocked = 1, COUNT(*) FROM queries "
                "GROUP BY 2, 3, 4;",
                level, table, column);
        }
    }
    sql += "INSERT INTO qagg_domains SELECT domain, MAX(ts), MAX(id) FROM queries GROUP BY domain;";
    sql += "INSERT INTO qagg_state VALUES (1, IFNULL((SELECT MAX(id) FROM queries), 0));";
    sql += "COMMIT;";
    auto st = db.Exec(sql);
    // st is the failure reported; the rollback is best effort.
    if (!st) (void)db.Exec("ROLLBACK");
    return st;
}

// The aggregates of no row; the statements of one transaction.
constexpr std::string_view kStartOver =
    "DELETE FROM qagg_totals; DELETE FROM qagg_domain; DELETE FROM qagg_client; DELETE FROM qagg_domains; "
    "UPDATE qagg_state SET folded_id = 0 WHERE id = 1;";

template <class... Args>
Status run(sqlite::Stmt& stmt, const Args&... args) {
    auto st = stmt.BindAll(args...).Run();
    stmt.Reset();
    return st;
}

}  // namespace

Status ensureTables(sqlite::Db& db) {
    bool existed = false;
    {
        auto probe = db.Prepare("SELECT COUNT(*) FROM sqlite_master WHERE name='qagg_state'");
        if (!probe) return fail(probe.error());
        if (auto st = StepRow(*probe); !st) return st;
        existed = probe->Int(0) > 0;
    }
    if (auto st = db.Exec(kTables); !st) return st;
    return existed ? Status() : backfill(db);
}

Status repairFoldState(sqlite::Db& db) {
    auto stmt = db.Prepare(fmt::format(
        "SELECT (SELECT MIN(id) FROM queries), (SELECT MAX(id) FROM queries), "
        "(SELECT folded_id FROM qagg_state WHERE id = 1), "
        "(SELECT IFNULL(SUM(total), 0) FROM qagg_totals WHERE level = {})",
        kHour));
    if (!stmt) return fail(stmt.error());
    if (auto st = StepRow(*stmt); !st) return st;
    const bool empty = stmt->IsNull(0);
    const std::int64_t first = stmt->Int(0), last = stmt->Int(1), folded = stmt->Int(2), counted = stmt->Int(3);
    // Ids are one unbroken run, so the rows up to folded_id are counted by
    // subtraction.
    const bool sound = empty ? folded == 0 && counted == 0
                             : folded <= last && counted == std::max<std::int64_t>(0, folded - first + 1);
    stmt->Reset();
    if (sound) return {};
    auto st = db.Exec(fmt::format("BEGIN;{}COMMIT;", kStartOver));
    // st is the failure reported; the rollback is best effort.
    if (!st) (void)db.Exec("ROLLBACK");
    return st;
}

Status restartIfEmpty(Tx& tx) {
    auto stmt = tx.Prepare("SELECT MAX(id) IS NULL FROM queries");
    if (!stmt) return fail(stmt.error());
    if (auto st = StepRow(*stmt); !st) return st;
    if (stmt->Int(0) != 1) return {};
    return tx.Exec(kStartOver);
}

Status readTail(Tx& tx, Delta& tail, std::size_t limit) {
    auto folded = foldedId(tx);
    if (!folded) return fail(folded.error());
    auto stmt = tx.Prepare(
        "SELECT id, ts, domain, IFNULL(client, ''), blocked, cached FROM queries WHERE id > ? "
        "ORDER BY id LIMIT ?");
    if (!stmt) return fail(stmt.error());
    stmt->Bind(1, *folded).Bind(2, static_cast<std::int64_t>(limit));
    while (true) {
        auto row = stmt->Step();
        if (!row) return fail(row.error());
        if (!*row) return {};
        tail.Add(stmt->Int(0), stmt->Int(1), stmt->TextView(2), stmt->TextView(3), stmt->Int(4) == 1,
                 stmt->Int(5) == 1);
    }
}

void Delta::count(TextMap<KeyCounts>& map, std::string_view key, std::int64_t bucket, bool blocked,
                  std::int64_t id, std::int64_t ts) {
    auto it = map.find(key);
    if (it == map.end()) it = map.emplace(std::string(key), KeyCounts{}).first;
    auto& k = it->second;
    auto cell = std::find_if(k.cells.begin(), k.cells.end(),
                             [&](const Cell& c) { return c.bucket == bucket && c.blocked == blocked; });
    if (cell == k.cells.end()) {
        k.cells.push_back({bucket, blocked, 1});
    } else {
        ++cell->n;
    }
    k.lastTs = std::max(k.lastTs, ts);
    k.lastId = std::max(k.lastId, id);
}

void Delta::Add(std::int64_t id, std::int64_t ts, std::string_view domain, std::string_view client,
                bool blocked, bool cached) {
    const std::int64_t bucket = ts / kTenMinutes;
    count(domains_, domain, bucket, blocked, id, ts);
    count(clients_, client, bucket, blocked, id, ts);
    auto& t = minutes_[ts / kMinute];
    ++t.total;
    t.blocked += blocked ? 1 : 0;
    t.cached += cached ? 1 : 0;
    ++rows_;
    maxId_ = std::max(maxId_, id);
}

void Delta::Clear() {
    domains_.clear();
    clients_.clear();
    minutes_.clear();
    rows_ = 0;
    maxId_ = 0;
}

Status Delta::applyKeyed(Tx& tx, std::string_view table, const TextMap<KeyCounts>& counts, int sign) {
    // Written in key order: neighbouring keys share pages, so the upserts
    // walk the tree instead of jumping about it.
    struct Out {
        std::int64_t level, bucket;
        std::string_view key;
        bool blocked;
        std::int64_t n;
    };
    std::vector<Out> out;
    out.reserve(counts.size() * 2);
    for (const auto& [key, k] : counts) {
        const std::size_t first = out.size();
        for (const auto& c : k.cells) {
            out.push_back({kTenMinutes, c.bucket, key, c.blocked, c.n});
            // The coarser levels' counts, summed from the ten-minute cells.
            for (auto level : kKeyLevels) {
                if (level == kTenMinutes) continue;
                const std::int64_t bucket = c.bucket * kTenMinutes / level;
                auto same = [&](const Out& o) { return o.level == level && o.bucket == bucket && o.blocked == c.blocked; };
                auto it = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), same);
                if (it == out.end()) {
                    out.push_back({level, bucket, key, c.blocked, c.n});
                } else {
                    it->n += c.n;
                }
            }
        }
    }
    std::sort(out.begin(), out.end(), [](const Out& a, const Out& b) {
        return std::tie(a.level, a.bucket, a.key, a.blocked) < std::tie(b.level, b.bucket, b.key, b.blocked);
    });
    auto st = bulkInsert(tx, fmt::format("INSERT INTO {}(level, bucket, key, blocked, n) VALUES", table),
                         "(?,?,?,?,?)", "ON CONFLICT DO UPDATE SET n = n + excluded.n", out.size(),
                         [&](sqlite::Stmt& up, int p, std::size_t i) {
                             const auto& o = out[i];
                             up.Bind(p, o.level).Bind(p + 1, o.bucket).BindView(p + 2, o.key);
                             up.Bind(p + 3, o.blocked).Bind(p + 4, sign * o.n);
                         });
    if (!st) return st;
    if (sign < 0 && !out.empty()) {
        // Counts that reached zero go, one range per level: removed rows
        // span few buckets.
        auto drop = tx.Prepare(fmt::format(
            "DELETE FROM {} WHERE level = ? AND bucket BETWEEN ? AND ? AND n <= 0", table));
        if (!drop) return fail(drop.error());
        for (auto level : kKeyLevels) {
            std::int64_t lo = INT64_MAX, hi = INT64_MIN;
            for (const auto& o : out) {
                if (o.level != level) continue;
                lo = std::min(lo, o.bucket);
                hi = std::max(hi, o.bucket);
            }
            if (lo <= hi) {
                if (auto st = run(*drop, level, lo, hi); !st) return st;
            }
        }
    }
    return {};
}

Status Delta::apply(Tx& tx, int sign) const {
    auto up = tx.Prepare(
        "INSERT INTO qagg_totals(level, bucket, total, blocked, cached) VALUES(?, ?, ?, ?, ?) "
        "ON CONFLICT DO UPDATE SET total = total + excluded.total, "
        "blocked = blocked + excluded.blocked, cached = cached + excluded.cached");
    if (!up) return fail(up.error());
    auto drop = tx.Prepare("DELETE FROM qagg_totals WHERE level = ? AND bucket = ? AND total <= 0");
    if (!drop) return fail(drop.error());
    std::map<std::int64_t, Totals> hours;
    for (const auto& [minute, t] : minutes_) {
        auto& h = hours[minute * kMinute / kHour];
        h.total += t.total;
        h.blocked += t.blocked;
        h.cached += t.cached;
    }
    for (auto [level, buckets] : {std::pair{kMinute, &minutes_}, {kHour, &hours}}) {
        for (const auto& [bucket, t] : *buckets) {
            if (auto st = run(*up, level, bucket, sign * t.total, sign * t.blocked, sign * t.cached); !st)
                return st;
            if (sign < 0) {
                if (auto st = run(*drop, level, bucket); !st) return st;
            }
        }
    }
    if (auto st = applyKeyed(tx, "qagg_domain", domains_, sign); !st) return st;
    return applyKeyed(tx, "qagg_client", clients_, sign);
}

Status Delta::Fold(Tx& tx) const {
    if (auto st = apply(tx, 1); !st) return st;
    std::vector<std::pair<std::string_view, const KeyCounts*>> names;
    names.reserve(domains_.size());
    for (const auto& [domain, k] : domains_) names.emplace_back(domain, &k);
    std::sort(names.begin(), names.end());
    auto st = bulkInsert(tx, "INSERT INTO qagg_domains(domain, last_ts, last_id) VALUES", "(?,?,?)",
                         "ON CONFLICT DO UPDATE SET last_ts = MAX(last_ts, excluded.last_ts), "
                         "last_id = MAX(last_id, excluded.last_id)",
                         names.size(), [&](sqlite::Stmt& up, int p, std::size_t i) {
                             up.BindView(p, names[i].first).Bind(p + 1, names[i].second->lastTs);
                             up.Bind(p + 2, names[i].second->lastId);
                         });
    if (!st) return st;
    auto state = tx.Prepare("UPDATE qagg_state SET folded_id = MAX(folded_id, ?) WHERE id = 1");
    if (!state) return fail(state.error());
    return run(*state, maxId_);
}

Status Delta::Remove(Tx& tx, std::int64_t lastDeletedId, std::int64_t folded) const {
    if (auto st = apply(tx, -1); !st) return st;
    // A name whose every row is gone leaves; one whose newest row went (rows
    // are written nearly, not exactly, in time order) gets the newest ts of
    // its remaining rows, found by walking the ts index down from the old one.
    auto gone = tx.Prepare("DELETE FROM qagg_domains WHERE domain = ? AND last_id <= ?");
    if (!gone) return fail(gone.error());
    std::int64_t newestGone = INT64_MIN;
    for (const auto& [domain, k] : domains_) {
        if (auto st = run(*gone, domain, lastDeletedId); !st) return st;
        newestGone = std::max(newestGone, k.lastTs);
    }
    // The names still in the log whose recorded newest row may be among the
    // deleted ones: their last_ts is no newer than the newest deleted row.
    std::vector<std::string> suspects;
    {
        auto stmt = tx.Prepare("SELECT domain FROM qagg_domains WHERE last_ts <= ?");
        if (!stmt) return fail(stmt.error());
        stmt->Bind(1, newestGone);
        while (true) {
            auto row = stmt->Step();
            if (!row) return fail(row.error());
            if (!*row) break;
            if (domains_.contains(stmt->TextView(0))) suspects.push_back(stmt->Text(0));
        }
    }
    auto newest = tx.Prepare(
        "UPDATE qagg_domains SET last_ts = (SELECT ts FROM queries WHERE ts <= ?1 AND domain = ?2 "
        "AND id <= ?3 ORDER BY ts DESC LIMIT 1) WHERE domain = ?2");
    if (!newest) return fail(newest.error());
    for (const auto& domain : suspects) {
        if (auto st = run(*newest, domains_.find(domain)->second.lastTs, domain, folded); !st) return st;
    }
    return {};
}

}  // namespace wardlet::store::agg
