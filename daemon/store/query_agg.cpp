#include "store/query_agg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <tuple>
#include <type_traits>

#include "store/bulk.hpp"
#include "store/errors.hpp"
#include "store/schema.hpp"

namespace wardlet::store::agg {
namespace {

constexpr std::string_view kNames = R"sql(
CREATE TABLE IF NOT EXISTS qagg_names (
  id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, last_bucket INTEGER NOT NULL, lone INTEGER);
CREATE INDEX IF NOT EXISTS idx_qagg_names_last ON qagg_names(last_bucket);
CREATE TABLE IF NOT EXISTS qagg_domain (
  level INTEGER NOT NULL, bucket INTEGER NOT NULL, name_id INTEGER NOT NULL,
  blocked INTEGER NOT NULL, n INTEGER NOT NULL,
  PRIMARY KEY(level, bucket, name_id, blocked)) WITHOUT ROWID;
)sql";

constexpr std::string_view kTables = R"sql(
CREATE TABLE IF NOT EXISTS qagg_totals (
  level INTEGER NOT NULL, bucket INTEGER NOT NULL,
  total INTEGER NOT NULL, blocked INTEGER NOT NULL, cached INTEGER NOT NULL,
  PRIMARY KEY(level, bucket)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS qagg_client (
  level INTEGER NOT NULL, bucket INTEGER NOT NULL, key TEXT NOT NULL,
  blocked INTEGER NOT NULL, n INTEGER NOT NULL,
  PRIMARY KEY(level, bucket, key, blocked)) WITHOUT ROWID;
-- One client's counts without walking every client's buckets.
CREATE INDEX IF NOT EXISTS idx_qagg_client_key ON qagg_client(key, level, bucket);
CREATE TABLE IF NOT EXISTS qagg_state (
  id INTEGER PRIMARY KEY CHECK(id = 1), folded_id INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS qagg_rolled (level INTEGER PRIMARY KEY, upto INTEGER NOT NULL);
)sql";

constexpr std::string_view kLists = R"sql(
CREATE TABLE IF NOT EXISTS qagg_name_rows (
  chunk INTEGER NOT NULL, name_id INTEGER NOT NULL, blocked INTEGER NOT NULL, first INTEGER NOT NULL,
  ids BLOB NOT NULL, PRIMARY KEY(chunk, name_id, blocked, first)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS qagg_client_rows (
  chunk INTEGER NOT NULL, key TEXT NOT NULL, blocked INTEGER NOT NULL, first INTEGER NOT NULL,
  ids BLOB NOT NULL, PRIMARY KEY(chunk, key, blocked, first)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS qagg_name_last (bucket INTEGER PRIMARY KEY, n INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS qagg_listed (id INTEGER PRIMARY KEY CHECK(id = 1), from_id INTEGER NOT NULL);
)sql";

// Row lists that start after the rows up to upto (an SQL expression), which
// the other tables already count, and the names per last bucket, in place of
// any there were.
std::string listsAfter(std::string_view upto) {
    return fmt::format(
        "{}DELETE FROM qagg_name_rows; DELETE FROM qagg_client_rows; DELETE FROM qagg_name_last;"
        "INSERT INTO qagg_name_last SELECT last_bucket, COUNT(*) FROM qagg_names GROUP BY 1;"
        "INSERT OR REPLACE INTO qagg_listed VALUES (1, {} + 1);",
        kLists, upto);
}

// Tables whose rows were complete at every level: the coarse levels count
// as summed up to the end of the newest six hours of the log.
std::string rolledFromTotals() {
    std::string sql;
    const std::int64_t top = kKeyLevels[std::size(kKeyLevels) - 1];
    for (std::size_t j = 1; j < std::size(kKeyLevels); ++j) {
        sql += fmt::format(
            "INSERT OR REPLACE INTO qagg_rolled SELECT {0}, IFNULL((MAX(bucket) * {1} / {2} + 1) * {3}, 0) FROM qagg_totals "
            "WHERE level = {1};",
            kKeyLevels[j], kHour, top, top / kKeyLevels[j]);
    }
    return sql;
}

// Runs sql as one transaction.
Status inTransaction(sqlite::Db& db, std::string_view sql) {
    auto st = db.Exec(fmt::format("BEGIN;{}COMMIT;", sql));
    // st is the failure reported; the rollback is best effort.
    if (!st) (void)db.Exec("ROLLBACK");
    return st;
}

// An older log is aggregated whole, once.
Status backfill(sqlite::Db& db) {
    std::string sql = std::string(kNames);
    for (auto level : {kMinute, kHour}) {
        sql += fmt::format(
            "INSERT INTO qagg_totals SELECT {0}, ts / {0}, COUNT(*), SUM(blocked = 1), "
            "SUM(cached = 1) FROM queries GROUP BY 2;",
            level);
    }
    sql += fmt::format("INSERT INTO qagg_names(name, last_bucket) SELECT domain, MAX(ts) / {} FROM queries "
                       "GROUP BY domain;",
                       kTenMinutes);
    for (auto level : kKeyLevels) {
        sql += fmt::format(
            "INSERT INTO qagg_domain SELECT {0}, q.ts / {0}, n.id, q.blocked = 1, COUNT(*) FROM queries q "
            "JOIN qagg_names n ON n.name = q.domain GROUP BY 2, 3, 4;"
            "INSERT INTO qagg_client SELECT {0}, ts / {0}, IFNULL(client, ''), blocked = 1, COUNT(*) FROM queries "
            "GROUP BY 2, 3, 4;",
            level);
    }
    sql += "INSERT INTO qagg_state VALUES (1, IFNULL((SELECT MAX(id) FROM queries), 0));";
    sql += listsAfter("(SELECT folded_id FROM qagg_state WHERE id = 1)");
    sql += rolledFromTotals();
    return inTransaction(db, sql);
}

// The layout that keyed the per-name counts by the name's text
// (qagg_domain.key, each name's newest folded row in qagg_domains) becomes
// the one keyed by name ids, with the same counts.
Status convertTextKeys(sqlite::Db& db) {
    std::string sql = "ALTER TABLE qagg_domain RENAME TO qagg_domain_text;";
    sql += kNames;
    sql += fmt::format("INSERT INTO qagg_names(name, last_bucket) SELECT domain, last_ts / {} FROM qagg_domains "
                       "ORDER BY last_id;",
                       kTenMinutes);
    sql += "INSERT INTO qagg_domain SELECT d.level, d.bucket, n.id, d.blocked, d.n FROM qagg_domain_text d "
           "JOIN qagg_names n ON n.name = d.key;"
           "DROP TABLE qagg_domain_text; DROP TABLE qagg_domains;";
    return inTransaction(db, sql);
}

constexpr std::string_view kSetLastBucket = "UPDATE qagg_names SET last_bucket = ? WHERE id = ?";

// The aggregates of no row; the statements of one transaction.
constexpr std::string_view kStartOver =
    "DELETE FROM qagg_totals; DELETE FROM qagg_domain; DELETE FROM qagg_client; DELETE FROM qagg_names; "
    "DELETE FROM qagg_name_rows; DELETE FROM qagg_client_rows; DELETE FROM qagg_name_last; "
    "UPDATE qagg_listed SET from_id = 0; "
    "UPDATE qagg_state SET folded_id = 0 WHERE id = 1; UPDATE qagg_rolled SET upto = 0;";

template <class... Args>
Status run(sqlite::Stmt& stmt, const Args&... args) {
    auto st = stmt.BindAll(args...).Run();
    stmt.Reset();
    return st;
}

// Names whose last bucket moved: +1 for each name now last in a bucket, -1
// for each that no longer is.
using LastMoves = std::map<std::int64_t, std::int64_t>;
Status applyLastMoves(Tx& tx, const LastMoves& moves) {
    auto up = tx.Cached(
        "INSERT INTO qagg_name_last(bucket, n) VALUES(?, ?) ON CONFLICT DO UPDATE SET n = n + excluded.n");
    if (!up) return fail(up.error());
    auto drop = tx.Cached("DELETE FROM qagg_name_last WHERE bucket = ? AND n <= 0");
    if (!drop) return fail(drop.error());
    for (const auto& [bucket, n] : moves) {
        if (n == 0) continue;
        if (auto st = run(**up, bucket, n); !st) return st;
        if (n < 0) {
            if (auto st = run(**drop, bucket); !st) return st;
        }
    }
    return {};
}

// Sums up each coarser level's buckets that lie wholly before the one
// holding newestTs, from the next finer level, once.
Status rollUp(Tx& tx, const Rolled& rolled, std::int64_t newestTs) {
    // The ten-minute level is complete up to any bucket.
    std::int64_t finerUpto = newestTs / kKeyLevels[0];
    for (std::size_t j = 1; j < std::size(kKeyLevels); ++j) {
        const std::int64_t level = kKeyLevels[j], finer = kKeyLevels[j - 1], ratio = level / finer;
        const std::int64_t upto = std::max(rolled[j], finerUpto / ratio);
        finerUpto = upto;
        if (upto == rolled[j]) continue;
        for (auto [table, key] : {std::pair{"qagg_domain", "name_id"}, {"qagg_client", "key"}}) {
            // The WHERE clause keeps ON CONFLICT from being read as a join's.
            if (auto st = tx.Exec(fmt::format(
                    "INSERT INTO {0}(level, bucket, {1}, blocked, n) SELECT {2}, bucket / {3}, {1}, blocked, SUM(n) "
                    "FROM {0} WHERE level = {4} AND bucket >= {5} AND bucket < {6} GROUP BY 2, 3, 4 "
                    "ON CONFLICT DO UPDATE SET n = n + excluded.n",
                    table, key, level, ratio, finer, rolled[j] * ratio, upto * ratio));
                !st)
                return st;
        }
        if (auto st = tx.Exec(fmt::format("UPDATE qagg_rolled SET upto = {} WHERE level = {}", upto, level)); !st)
            return st;
    }
    return {};
}

}  // namespace

Status ensureTables(sqlite::Db& db) {
    auto exists = [&](std::string_view table) -> Result<bool> {
        auto probe = db.Prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
        if (!probe) return fail(probe.error());
        probe->Bind(1, table);
        if (auto st = StepRow(*probe); !st) return fail(st.error());
        return probe->Int(0) > 0;
    };
    auto state = exists("qagg_state");
    if (!state) return fail(state.error());
    auto names = exists("qagg_names");
    if (!names) return fail(names.error());
    auto rolled = exists("qagg_rolled");
    if (!rolled) return fail(rolled.error());
    auto lists = exists("qagg_name_rows");
    if (!lists) return fail(lists.error());
    if (*state && !*names) {
        if (auto st = convertTextKeys(db); !st) return st;
    }
    if (auto st = db.Exec(kTables); !st) return st;
    if (!*state) return backfill(db);
    if (auto st = db.Exec(kNames); !st) return st;
    // Names kept before lone rows existed have every row listed.
    if (auto st = ensureColumn(db, "qagg_names", "lone", "INTEGER"); !st) return st;
    if (!*rolled) {
        if (auto st = inTransaction(db, rolledFromTotals()); !st) return st;
    }
    // A log folded before the row lists existed, or whose names were just
    // numbered anew, lists the rows it folds from now on.
    if (*lists && *names) return {};
    return inTransaction(db, listsAfter("(SELECT folded_id FROM qagg_state WHERE id = 1)"));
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
    return inTransaction(db, kStartOver);
}

Status restartIfEmpty(Tx& tx) {
    auto stmt = tx.Prepare("SELECT MAX(id) IS NULL FROM queries");
    if (!stmt) return fail(stmt.error());
    if (auto st = StepRow(*stmt); !st) return st;
    if (stmt->Int(0) != 1) return {};
    return startOver(tx);
}

Status startOver(Tx& tx) { return tx.Exec(kStartOver); }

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

std::optional<std::int64_t> Delta::KeyCounts::lone() const {
    if (cells.size() != 1 || cells[0].n != 1) return std::nullopt;
    return firstId * 2 + (cells[0].blocked ? 1 : 0);
}

std::int64_t Delta::KeyCounts::lastBucket() const {
    std::int64_t last = INT64_MIN;
    for (const auto& c : cells) last = std::max(last, c.bucket);
    return last;
}

Delta::Keyed& Delta::count(TextMap<KeyCounts>& map, std::string_view key, std::int64_t bucket, bool blocked,
                                 Keyed*& last) {
    if (last == nullptr || last->first != key) {
        auto it = map.find(key);
        if (it == map.end()) it = map.emplace(std::string(key), KeyCounts{}).first;
        last = &*it;
    }
    auto& k = last->second;
    auto cell = std::find_if(k.cells.begin(), k.cells.end(),
                             [&](const Cell& c) { return c.bucket == bucket && c.blocked == blocked; });
    if (cell == k.cells.end()) {
        k.cells.push_back({bucket, blocked, 1});
    } else {
        ++cell->n;
    }
    return *last;
}

void Delta::Add(std::int64_t id, std::int64_t ts, std::string_view domain, std::string_view client,
                bool blocked, bool cached) {
    const std::int64_t bucket = ts / kTenMinutes;
    auto& name = count(domains_, domain, bucket, blocked, last_.domain);
    // The name's first row in the delta: its only one unless more follow.
    if (name.second.cells.size() == 1 && name.second.cells[0].n == 1) name.second.firstId = id;
    const auto& address = count(clients_, client, bucket, blocked, last_.client);
    // Map nodes stay put as the maps grow.
    listed_.push_back({id, &name.second, &address.second, blocked});
    const std::int64_t minute = ts / kMinute;
    if (last_.totals == nullptr || last_.minute != minute) {
        last_.minute = minute;
        last_.totals = &minutes_[minute];
    }
    auto& t = *last_.totals;
    ++t.total;
    t.blocked += blocked ? 1 : 0;
    t.cached += cached ? 1 : 0;
    ++rows_;
    maxId_ = std::max(maxId_, id);
    maxTs_ = std::max(maxTs_, ts);
}

void Delta::Clear() {
    domains_.clear();
    clients_.clear();
    minutes_.clear();
    last_ = Last{};
    listed_.clear();
    rows_ = 0;
    maxId_ = 0;
    maxTs_ = INT64_MIN;
}

template <class Key>
Status Delta::applyKeyed(Tx& tx, std::string_view table, std::string_view keyColumn, const Rolled& rolled,
                         const std::vector<std::pair<Key, const KeyCounts*>>& counts, int sign) {
    // Written in key order: neighbouring keys share pages, so the upserts
    // walk the tree instead of jumping about it. The counts come in key
    // order and each key's rows are put in order among themselves, so a
    // stable grouping by level and bucket (a fold's rows span few) orders
    // them all without a sort of every row.
    struct Out {
        std::int64_t level, bucket;
        Key key;
        bool blocked;
        std::int64_t n;
    };
    std::vector<Out> out;
    out.reserve(counts.size() * 2);
    for (const auto& [key, k] : counts) {
        const std::size_t first = out.size();
        for (const auto& c : k->cells) {
            out.push_back({kTenMinutes, c.bucket, key, c.blocked, c.n});
            // The coarser levels' counts, summed from the ten-minute cells,
            // where those levels are summed up already.
            for (std::size_t j = 1; j < std::size(kKeyLevels); ++j) {
                const std::int64_t level = kKeyLevels[j];
                const std::int64_t bucket = c.bucket * kTenMinutes / level;
                if (bucket >= rolled[j]) continue;
                auto same = [&](const Out& o) { return o.level == level && o.bucket == bucket && o.blocked == c.blocked; };
                auto it = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), same);
                if (it == out.end()) {
                    out.push_back({level, bucket, key, c.blocked, c.n});
                } else {
                    it->n += c.n;
                }
            }
        }
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), [](const Out& a, const Out& b) {
            return std::tie(a.level, a.bucket, a.blocked) < std::tie(b.level, b.bucket, b.blocked);
        });
    }
    // Each group's first place in the order, then each row into the next
    // place of its group.
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> groups;
    for (const auto& o : out) ++groups[{o.level, o.bucket}];
    std::size_t place = 0;
    for (auto& [group, n] : groups) place += std::exchange(n, place);
    std::vector<Out> ordered(out.size());
    for (const auto& o : out) ordered[groups[{o.level, o.bucket}]++] = o;
    out = std::move(ordered);
    auto st = bulkInsert(tx, fmt::format("INSERT INTO {}(level, bucket, {}, blocked, n) VALUES", table, keyColumn),
                         "(?,?,?,?,?)", "ON CONFLICT DO UPDATE SET n = n + excluded.n", out.size(),
                         [&](sqlite::Stmt& up, int p, std::size_t i) {
                             const auto& o = out[i];
                             up.Bind(p, o.level).Bind(p + 1, o.bucket);
                             if constexpr (std::is_same_v<Key, std::string_view>) {
                                 up.BindView(p + 2, o.key);
                             } else {
                                 up.Bind(p + 2, o.key);
                             }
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

Status Delta::apply(Tx& tx, int sign, const Rolled& rolled,
                    const std::vector<std::pair<std::int64_t, const KeyCounts*>>& domains) const {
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
    if (auto st = applyKeyed(tx, "qagg_domain", "name_id", rolled, domains, sign); !st) return st;
    std::vector<std::pair<std::string_view, const KeyCounts*>> clients;
    clients.reserve(clients_.size());
    for (const auto& [client, k] : clients_) clients.emplace_back(client, &k);
    std::sort(clients.begin(), clients.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return applyKeyed(tx, "qagg_client", "key", rolled, clients, sign);
}

Delta::Names Delta::sortedNames() const {
    // Sorted by their first eight bytes as one number (zeros past a short
    // name's end, which orders it before the longer names it begins) and only
    // then by their whole text: most comparisons read no name at all, whose
    // text lies scattered over the heap.
    struct Entry {
        std::uint64_t head;
        std::string_view name;
        const KeyCounts* counts;
    };
    std::vector<Entry> entries;
    entries.reserve(domains_.size());
    for (const auto& [domain, k] : domains_) {
        std::uint64_t head = 0;
        for (std::size_t i = 0; i < 8; ++i)
            head = head << 8 | (i < domain.size() ? static_cast<unsigned char>(domain[i]) : 0U);
        entries.push_back({head, domain, &k});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.head != b.head ? a.head < b.head : a.name < b.name;
    });
    Names names;
    names.reserve(entries.size());
    for (const auto& e : entries) names.emplace_back(e.name, e.counts);
    return names;
}

Result<std::vector<Delta::Named>> Delta::known(Tx& tx, const Names& names) const {
    std::vector<Named> found;
    found.reserve(names.size());
    // In name order, so the look-ups walk the index; the rows come back in
    // it too (the index gives that order for free), so each is found by
    // stepping along names rather than by a look-up.
    std::size_t at = 0;
    bool astray = false;
    auto st = bulkStatement(
        tx, "SELECT id, last_bucket, name FROM qagg_names WHERE name IN (", "?", ") ORDER BY name", names.size(),
        [&](sqlite::Stmt& stmt, int p, std::size_t i) { stmt.BindView(p, names[i].first); },
        [&](sqlite::Stmt& row) {
            const auto name = row.TextView(2);
            while (at < names.size() && names[at].first != name) ++at;
            if (at == names.size()) {
                astray = true;
                return;
            }
            found.push_back({row.Int(0), row.Int(1), names[at].first, names[at].second});
            ++at;
        });
    if (!st) return fail(st.error());
    // A row out of that order would be missed, its name then taken for new.
    if (astray) return fail("query log: the names' index orders names unlike their bytes");
    return found;
}

Status Delta::Fold(Tx& tx, NameScreen& screen) const {
    if (auto st = screen.Ready(tx); !st) return st;
    // Only the names the screen lets through are looked up; the rest are new.
    const Names names = sortedNames();
    Names maybe, fresh;
    maybe.reserve(names.size());
    fresh.reserve(names.size());
    for (const auto& n : names) (screen.MayHold(n.first) ? maybe : fresh).push_back(n);
    auto found = known(tx, maybe);
    if (!found) return fail(found.error());
    std::vector<std::pair<std::int64_t, const KeyCounts*>> ids;
    ids.reserve(domains_.size());
    auto raise = tx.Cached(kSetLastBucket);
    if (!raise) return fail(raise.error());
    LastMoves moves;
    for (const auto& n : *found) {
        ids.emplace_back(n.id, n.counts);
        const std::int64_t last = n.counts->lastBucket();
        if (last > n.lastBucket) {
            if (auto st = run(**raise, last, n.id); !st) return st;
            --moves[n.lastBucket];
            ++moves[last];
        }
    }
    // New names take the next ids, in name order: the ones the screen ruled
    // out and the ones looked up in vain, each list in name order.
    if (found->size() < maybe.size()) {
        // found is the names of maybe that the table holds, in the same order.
        Names missed;
        missed.reserve(maybe.size() - found->size());
        std::size_t j = 0;
        for (const auto& n : maybe) {
            if (j < found->size() && (*found)[j].counts == n.second) {
                ++j;
            } else {
                missed.push_back(n);
            }
        }
        Names all;
        all.reserve(fresh.size() + missed.size());
        std::merge(fresh.begin(), fresh.end(), missed.begin(), missed.end(), std::back_inserter(all),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
        fresh = std::move(all);
    }
    std::int64_t next = 0;
    {
        auto stmt = tx.Prepare("SELECT IFNULL(MAX(id), 0) + 1 FROM qagg_names");
        if (!stmt) return fail(stmt.error());
        if (auto st = StepRow(*stmt); !st) return st;
        next = stmt->Int(0);
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) ids.emplace_back(next + static_cast<std::int64_t>(i), fresh[i].second);
    // A new name's one row of the fold is kept with the name instead of in
    // its row list.
    auto st = bulkInsert(tx, "INSERT INTO qagg_names(id, name, last_bucket, lone) VALUES", "(?,?,?,?)", "",
                         fresh.size(), [&](sqlite::Stmt& up, int p, std::size_t i) {
                             const auto& k = *fresh[i].second;
                             up.Bind(p, next + static_cast<std::int64_t>(i)).BindView(p + 1, fresh[i].first);
                             up.Bind(p + 2, k.lastBucket());
                             if (auto lone = k.lone()) {
                                 up.Bind(p + 3, *lone);
                             } else {
                                 up.BindNull(p + 3);
                             }
                         });
    if (!st) return st;
    for (const auto& [name, k] : fresh) {
        ++moves[k->lastBucket()];
        screen.Add(name);
    }
    if (auto st = applyLastMoves(tx, moves); !st) return st;
    auto rolled = rolledUpTo(tx);
    if (!rolled) return fail(rolled.error());
    std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (auto st = apply(tx, 1, *rolled, ids); !st) return st;
    if (auto st = listRows(tx, ids, ids.size() - fresh.size()); !st) return st;
    if (rows_ > 0) {
        if (auto st = rollUp(tx, *rolled, maxTs_); !st) return st;
    }
    auto state = tx.Prepare("UPDATE qagg_state SET folded_id = MAX(folded_id, ?) WHERE id = 1");
    if (!state) return fail(state.error());
    return run(*state, maxId_);
}

Status Delta::listRows(Tx& tx, const std::vector<std::pair<std::int64_t, const KeyCounts*>>& domains,
                       std::size_t firstNew) const {
    // Both lists are keyed by rank: names by their id's, addresses by their
    // text's. A new name's lone row is not listed.
    constexpr std::size_t kUnlisted = SIZE_MAX;
    for (std::size_t i = 0; i < domains.size(); ++i) {
        const auto& k = *domains[i].second;
        k.rank = i >= firstNew && k.lone() ? kUnlisted : i;
    }
    std::vector<const Keyed*> addresses;
    addresses.reserve(clients_.size());
    for (const auto& address : clients_) addresses.push_back(&address);
    std::sort(addresses.begin(), addresses.end(), [](const Keyed* a, const Keyed* b) { return a->first < b->first; });
    for (std::size_t i = 0; i < addresses.size(); ++i) addresses[i]->second.rank = i;
    struct Entry {
        std::int64_t chunk;
        std::size_t key;  // the name's or the address's rank
        bool blocked;
        std::int64_t id;
    };
    std::vector<Entry> named, addressed;
    named.reserve(listed_.size());
    addressed.reserve(listed_.size());
    for (const auto& r : listed_) {
        const std::int64_t chunk = r.id / kChunkRows;
        if (r.domain->rank != kUnlisted) named.push_back({chunk, r.domain->rank, r.blocked, r.id});
        addressed.push_back({chunk, r.client->rank, r.blocked, r.id});
    }
    // In key order: the rows land at the end of the tree, each page once.
    // A run of entries with one chunk, key and flag becomes rows of up to
    // kListPieceIds ids: their offsets in the chunk, two bytes each, low byte
    // first, in id order.
    auto write = [&](std::string_view table, std::string_view keyColumn, std::vector<Entry>& entries,
                     std::size_t keys, auto&& bindKey) {
        // Into (chunk, key, flag, id) order: the rows came in id order, so
        // each chunk's entries are together, and a counting sort by key and
        // flag, which keeps their order, sorts a chunk in one pass over its
        // entries and keys.
        std::vector<Entry> sorted(entries.size());
        std::vector<std::size_t> at(keys * 2 + 1);
        for (std::size_t lo = 0; lo < entries.size();) {
            std::size_t hi = lo;
            while (hi < entries.size() && entries[hi].chunk == entries[lo].chunk) ++hi;
            auto slot = [](const Entry& e) { return e.key * 2 + (e.blocked ? 1 : 0); };
            std::fill(at.begin(), at.end(), 0);
            for (std::size_t i = lo; i < hi; ++i) ++at[slot(entries[i]) + 1];
            at[0] = lo;
            for (std::size_t j = 1; j < at.size(); ++j) at[j] += at[j - 1];
            for (std::size_t i = lo; i < hi; ++i) sorted[at[slot(entries[i])]++] = entries[i];
            lo = hi;
        }
        std::vector<std::byte> offsets;
        offsets.reserve(sorted.size() * 2);
        std::vector<std::size_t> starts;  // each run's first entry
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const auto& e = sorted[i];
            if (i == 0 || e.chunk != sorted[i - 1].chunk || e.key != sorted[i - 1].key ||
                e.blocked != sorted[i - 1].blocked || i - starts.back() == kListPieceIds)
                starts.push_back(i);
            const auto offset = static_cast<std::uint16_t>(e.id % kChunkRows);
            offsets.push_back(static_cast<std::byte>(offset & 0xff));
            offsets.push_back(static_cast<std::byte>(offset >> 8));
        }
        starts.push_back(sorted.size());
        return bulkInsert(tx, fmt::format("INSERT INTO {}(chunk, {}, blocked, first, ids) VALUES", table, keyColumn),
                          "(?,?,?,?,?)", "", starts.size() - 1, [&](sqlite::Stmt& up, int p, std::size_t i) {
                              const auto& e = sorted[starts[i]];
                              up.Bind(p, e.chunk);
                              bindKey(up, p + 1, e.key);
                              up.Bind(p + 2, e.blocked).Bind(p + 3, e.id);
                              up.BindBlobView(p + 4, std::span(offsets).subspan(starts[i] * 2,
                                                                               (starts[i + 1] - starts[i]) * 2));
                          });
    };
    if (auto st = write("qagg_name_rows", "name_id", named, domains.size(),
                        [&](sqlite::Stmt& up, int p, std::size_t key) { up.Bind(p, domains[key].first); });
        !st)
        return st;
    return write("qagg_client_rows", "key", addressed, addresses.size(),
                 [&](sqlite::Stmt& up, int p, std::size_t key) { up.BindView(p, addresses[key]->first); });
}

Status Delta::Remove(Tx& tx) const {
    auto found = known(tx, sortedNames());
    if (!found) return fail(found.error());
    std::vector<std::pair<std::int64_t, const KeyCounts*>> ids;
    ids.reserve(found->size());
    for (const auto& n : *found) ids.emplace_back(n.id, n.counts);
    std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto rolled = rolledUpTo(tx);
    if (!rolled) return fail(rolled.error());
    if (auto st = apply(tx, -1, *rolled, ids); !st) return st;
    // The rows go from the oldest on: every chunk wholly at or below the
    // newest of them is empty now.
    for (auto table : {"qagg_name_rows", "qagg_client_rows"}) {
        if (auto st = tx.Exec(fmt::format("DELETE FROM {} WHERE chunk < {}", table, (maxId_ + 1) / kChunkRows)); !st)
            return st;
    }
    // A name that lost its newest ten-minute row gets the newest one left,
    // or leaves when none is left. The search steps down the ten-minute
    // buckets that hold rows at all; the rows deleted are the oldest, so it
    // is short.
    auto has = tx.Prepare(fmt::format(
        "SELECT 1 FROM qagg_domain WHERE level = {} AND bucket = ? AND name_id = ? LIMIT 1", kTenMinutes));
    if (!has) return fail(has.error());
    auto below = tx.Prepare(fmt::format("SELECT MAX(bucket) FROM qagg_domain WHERE level = {} AND bucket < ?", kTenMinutes));
    if (!below) return fail(below.error());
    auto lower = tx.Cached(kSetLastBucket);
    if (!lower) return fail(lower.error());
    auto gone = tx.Prepare("DELETE FROM qagg_names WHERE id = ?");
    if (!gone) return fail(gone.error());
    // The newest bucket at or below b holding a row of the name.
    auto newestFrom = [&](std::int64_t b, std::int64_t id) -> Result<std::optional<std::int64_t>> {
        while (true) {
            has->Bind(1, b).Bind(2, id);
            auto row = has->Step();
            has->Reset();
            if (!row) return fail(row.error());
            if (*row) return b;
            below->Bind(1, b);
            auto st = StepRow(*below);
            const bool none = st && below->IsNull(0);
            b = below->Int(0);
            below->Reset();
            if (!st) return fail(st.error());
            if (none) return std::nullopt;
        }
    };
    LastMoves moves;
    for (const auto& n : *found) {
        const auto& cells = n.counts->cells;
        if (std::none_of(cells.begin(), cells.end(), [&](const Cell& c) { return c.bucket == n.lastBucket; }))
            continue;
        auto newest = newestFrom(n.lastBucket, n.id);
        if (!newest) return fail(newest.error());
        if (!*newest) {
            if (auto st = run(*gone, n.id); !st) return st;
            --moves[n.lastBucket];
        } else if (**newest != n.lastBucket) {
            if (auto st = run(**lower, **newest, n.id); !st) return st;
            --moves[n.lastBucket];
            ++moves[**newest];
        }
    }
    return applyLastMoves(tx, moves);
}

}  // namespace wardlet::store::agg
