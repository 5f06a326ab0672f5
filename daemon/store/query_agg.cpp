#include "store/query_agg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace wardlet::store::agg {
namespace {

constexpr std::int64_t kTotalLevels[] = {kMinute, kHour};
constexpr std::int64_t kKeyLevels[] = {kTenMinutes, kHour};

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
)sql";

Status backfill(sqlite::Db& db) {
    std::string sql = "BEGIN;";
    for (auto level : kTotalLevels) {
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
    sql += "COMMIT;";
    auto st = db.Exec(sql);
    if (!st) (void)db.Exec("ROLLBACK");
    return st;
}

Result<sqlite::Stmt> prepare(Tx& tx, std::string_view sql) { return tx.Prepare(sql); }

}  // namespace

Status ensureTables(sqlite::Db& db) {
    auto probe = db.Prepare("SELECT COUNT(*) FROM sqlite_master WHERE name='qagg_totals'");
    if (!probe) return fail(probe.error());
    auto row = probe->Step();
    if (!row) return fail(row.error());
    bool existed = *row && probe->Int(0) > 0;
    probe = sqlite::Stmt();
    if (auto st = db.Exec(kTables); !st) return st;
    return existed ? Status() : backfill(db);
}

std::size_t Delta::Hash::operator()(const LevelBucket& k) const {
    return std::hash<std::int64_t>()(k.bucket * 31 + k.level);
}

std::size_t Delta::Hash::operator()(const Key& k) const {
    return std::hash<std::string_view>()(k.text) ^
           std::hash<std::int64_t>()((k.bucket * 31 + k.level) * 2 + (k.blocked ? 1 : 0));
}

void Delta::Add(std::int64_t id, std::int64_t ts, std::string_view domain, std::string_view client,
                bool blocked, bool cached) {
    for (auto level : kTotalLevels) {
        auto& t = totals_[LevelBucket{level, ts / level}];
        ++t.total;
        t.blocked += blocked ? 1 : 0;
        t.cached += cached ? 1 : 0;
    }
    for (auto level : kKeyLevels) {
        ++domains_[Key{level, ts / level, domain, blocked}];
        ++clients_[Key{level, ts / level, client, blocked}];
    }
    auto [it, added] = last_.try_emplace(domain, Last{ts, id});
    if (!added) {
        it->second.ts = std::max(it->second.ts, ts);
        it->second.id = std::max(it->second.id, id);
    }
}

Status Delta::applyKeyed(Tx& tx, std::string_view table, const KeyCounts& counts, int sign) {
    auto up = prepare(tx, fmt::format(
        "INSERT INTO {}(level, bucket, key, blocked, n) VALUES(?, ?, ?, ?, ?) "
        "ON CONFLICT DO UPDATE SET n = n + excluded.n", table));
    if (!up) return fail(up.error());
    sqlite::Stmt drop;
    if (sign < 0) {
        auto d = prepare(tx, fmt::format(
            "DELETE FROM {} WHERE level = ? AND bucket = ? AND key = ? AND blocked = ? AND n <= 0",
            table));
        if (!d) return fail(d.error());
        drop = std::move(*d);
    }
    for (const auto& [k, n] : counts) {
        if (auto st = up->BindAll(k.level, k.bucket, k.text, k.blocked, sign * n).Run(); !st) return st;
        up->Reset();
        if (sign < 0) {
            if (auto st = drop.BindAll(k.level, k.bucket, k.text, k.blocked).Run(); !st) return st;
            drop.Reset();
        }
    }
    return {};
}

Status Delta::apply(Tx& tx, int sign) const {
    auto up = prepare(tx,
        "INSERT INTO qagg_totals(level, bucket, total, blocked, cached) VALUES(?, ?, ?, ?, ?) "
        "ON CONFLICT DO UPDATE SET total = total + excluded.total, "
        "blocked = blocked + excluded.blocked, cached = cached + excluded.cached");
    if (!up) return fail(up.error());
    for (const auto& [k, t] : totals_) {
        if (auto st = up->BindAll(k.level, k.bucket, sign * t.total, sign * t.blocked, sign * t.cached).Run(); !st)
            return st;
        up->Reset();
    }
    if (sign < 0) {
        if (auto st = tx.Exec("DELETE FROM qagg_totals WHERE total <= 0"); !st) return st;
    }
    if (auto st = applyKeyed(tx, "qagg_domain", domains_, sign); !st) return st;
    return applyKeyed(tx, "qagg_client", clients_, sign);
}

Status Delta::Insert(Tx& tx) const {
    if (auto st = apply(tx, 1); !st) return st;
    auto up = prepare(tx,
        "INSERT INTO qagg_domains(domain, last_ts, last_id) VALUES(?, ?, ?) "
        "ON CONFLICT DO UPDATE SET last_ts = MAX(last_ts, excluded.last_ts), "
        "last_id = MAX(last_id, excluded.last_id)");
    if (!up) return fail(up.error());
    for (const auto& [domain, last] : last_) {
        if (auto st = up->BindAll(domain, last.ts, last.id).Run(); !st) return st;
        up->Reset();
    }
    return {};
}

Status Delta::Remove(Tx& tx, std::int64_t lastDeletedId) const {
    if (auto st = apply(tx, -1); !st) return st;
    // A name whose every row is gone leaves; one whose newest row went (rows
    // are written nearly, not exactly, in time order) gets the newest ts of
    // its remaining rows, found by walking the ts index down from the old one.
    auto gone = prepare(tx, "DELETE FROM qagg_domains WHERE domain = ? AND last_id <= ?");
    auto read = prepare(tx, "SELECT last_ts FROM qagg_domains WHERE domain = ?");
    auto newest = prepare(tx,
        "SELECT ts FROM queries WHERE ts <= ? AND domain = ? ORDER BY ts DESC LIMIT 1");
    auto set = prepare(tx, "UPDATE qagg_domains SET last_ts = ? WHERE domain = ?");
    for (auto* s : {&gone, &read, &newest, &set}) {
        if (!*s) return fail(s->error());
    }
    for (const auto& [domain, last] : last_) {
        if (auto st = gone->BindAll(domain, lastDeletedId).Run(); !st) return st;
        gone->Reset();
        if (tx.Changes() > 0) continue;
        read->Bind(1, domain);
        auto row = read->Step();
        if (!row) return fail(row.error());
        std::int64_t lastTs = *row ? read->Int(0) : INT64_MIN;
        read->Reset();
        if (!*row || last.ts < lastTs) continue;
        newest->BindAll(lastTs, domain);
        row = newest->Step();
        if (!row) return fail(row.error());
        if (*row) {
            std::int64_t ts = newest->Int(0);
            newest->Reset();
            if (auto st = set->BindAll(ts, domain).Run(); !st) return st;
            set->Reset();
        } else {
            newest->Reset();
        }
    }
    return {};
}

}  // namespace wardlet::store::agg
