#pragma once

// Aggregates of the query log, kept so that reports over a day of a busy log
// answer in milliseconds instead of scanning millions of rows.
//
// The aggregates describe exactly the rows with id <= folded_id (one row of
// qagg_state); the rows above it, the tail, are read raw by the reports. The
// writer keeps the tail's counts in memory (a Delta, guarded by the writer
// lock) and folds them into the tables, in the same transaction as a batch,
// once the tail is large or old enough: upserting tens of thousands of rows'
// counts at once dirties each aggregate page once instead of once a batch.
// Pruning takes the deleted rows' counts away in the transaction of the
// delete. Tables:
// - qagg_totals(level, bucket, total, blocked, cached): per minute and per
//   hour (level = bucket width in ms, bucket = ts / level);
// - qagg_domain / qagg_client(level, bucket, key, blocked, n): rows per name
//   or client address, blocked or not, per ten minutes, hour and six hours;
// - qagg_domains(domain, last_ts, last_id): newest ts and largest id of each
//   name; a name occurs at or after `since` exactly when last_ts >= since.
// A report sums whole hours, then whole finer buckets, then the raw rows
// before the first whole bucket, then the tail.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "store/errors.hpp"
#include "store/sqlite.hpp"
#include "store/tx.hpp"

namespace wardlet::store::agg {

inline constexpr std::int64_t kMinute = 60'000;
inline constexpr std::int64_t kTenMinutes = 600'000;
inline constexpr std::int64_t kHour = 3'600'000;
inline constexpr std::int64_t kSixHours = 6 * kHour;
// Levels of the per-name and per-client counts, finest first; each divides
// the next. A day's window reads at most five whole hours, four six-hour
// buckets and five ten-minute buckets besides the raw rows.
inline constexpr std::int64_t kKeyLevels[] = {kTenMinutes, kHour, kSixHours};

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// Creates the tables; an older database gets them filled from its log.
Status ensureTables(sqlite::Db& db);

// The id up to which the tables describe the log, read through conn (a
// connection or a transaction).
template <class Conn>
Result<std::int64_t> foldedId(Conn& conn) {
    auto stmt = conn.Prepare("SELECT folded_id FROM qagg_state WHERE id = 1");
    if (!stmt) return fail(stmt.error());
    if (auto st = StepRow(*stmt); !st) return fail(st.error());
    return stmt->Int(0);
}

// Sets the aggregates to describe no row when they disagree with the log:
// folded_id past the log's last id (SQLite numbers the rows of an emptied
// table from 1 again, so ids below an old folded_id can be new rows), or
// hourly totals that do not count the rows up to folded_id. The rows are then
// all tail and are folded again. Index look-ups and a sum over the hourly
// totals only: it runs at open, before the DNS service starts.
Status repairFoldState(sqlite::Db& db);

// After a prune: a log left empty starts over, aggregates and folded_id 0,
// since its next row takes id 1.
Status restartIfEmpty(Tx& tx);

// Counts at most limit rows above the folded id, in id order, into tail.
class Delta;
Status readTail(Tx& tx, Delta& tail, std::size_t limit);

// The counts of a set of rows.
class Delta {
public:
    void Add(std::int64_t id, std::int64_t ts, std::string_view domain, std::string_view client,
             bool blocked, bool cached);
    void Clear();
    std::size_t rows() const { return rows_; }
    std::int64_t maxId() const { return maxId_; }

    // Adds the counts to the tables and moves folded_id to maxId().
    Status Fold(Tx& tx) const;
    // Takes away the counts of rows just deleted, the id prefix up to
    // lastDeletedId, all of them folded (folded is the folded id).
    Status Remove(Tx& tx, std::int64_t lastDeletedId, std::int64_t folded) const;

private:
    struct Cell {
        std::int64_t bucket;  // ten-minute bucket
        bool blocked;
        std::int64_t n;
    };
    struct KeyCounts {
        std::vector<Cell> cells;
        std::int64_t lastTs = INT64_MIN, lastId = INT64_MIN;
    };
    struct Totals {
        std::int64_t total = 0, blocked = 0, cached = 0;
    };

    static void count(TextMap<KeyCounts>& map, std::string_view key, std::int64_t bucket, bool blocked,
                      std::int64_t id, std::int64_t ts);
    Status apply(Tx& tx, int sign) const;
    static Status applyKeyed(Tx& tx, std::string_view table, const TextMap<KeyCounts>& counts, int sign);

    TextMap<KeyCounts> domains_;
    TextMap<KeyCounts> clients_;
    std::map<std::int64_t, Totals> minutes_;
    std::size_t rows_ = 0;
    std::int64_t maxId_ = 0;
};

}  // namespace wardlet::store::agg
