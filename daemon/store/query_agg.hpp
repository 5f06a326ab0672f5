#pragma once

// Aggregates of the query log, kept so that the reports over a day of a busy
// log answer in milliseconds instead of scanning millions of rows.
//
// The writer adds each batch's counts in the batch's own transaction, and
// pruning takes the deleted rows' counts away in the same transaction as the
// delete, so the aggregates always describe exactly the rows of `queries`
// that a reader's snapshot holds:
// - qagg_totals(level, bucket, total, blocked, cached): per minute and per
//   hour (level = bucket width in ms, bucket = ts / level);
// - qagg_domain / qagg_client(level, bucket, key, blocked, n): rows per name
//   or client address, blocked or not, per ten minutes and per hour;
// - qagg_domains(domain, last_ts, last_id): the newest ts and the largest id
//   of each name still in the log; a name occurs at or after `since` exactly
//   when its last_ts >= since.
// A report sums whole hours, then whole finer buckets, then reads the few raw
// rows before the first whole bucket.

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "store/sqlite.hpp"
#include "store/tx.hpp"

namespace wardlet::store::agg {

inline constexpr std::int64_t kMinute = 60'000;
inline constexpr std::int64_t kTenMinutes = 600'000;
inline constexpr std::int64_t kHour = 3'600'000;

// Creates the tables; fills them from an existing log when they are new.
Status ensureTables(sqlite::Db& db);

// The counts of a set of rows. Texts are viewed, not copied: they must
// outlive the Delta.
class Delta {
public:
    void Add(std::int64_t id, std::int64_t ts, std::string_view domain, std::string_view client,
             bool blocked, bool cached);
    bool empty() const { return last_.empty(); }

    // Adds the counts of newly inserted rows.
    Status Insert(Tx& tx) const;
    // Takes away the counts of rows just deleted, the id prefix up to
    // lastDeletedId.
    Status Remove(Tx& tx, std::int64_t lastDeletedId) const;

private:
    struct Totals {
        std::int64_t total = 0, blocked = 0, cached = 0;
    };
    struct LevelBucket {
        std::int64_t level, bucket;
        bool operator==(const LevelBucket&) const = default;
    };
    struct Key {
        std::int64_t level, bucket;
        std::string_view text;
        bool blocked;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const LevelBucket& k) const;
        std::size_t operator()(const Key& k) const;
    };
    struct Last {
        std::int64_t ts, id;
    };
    using KeyCounts = std::unordered_map<Key, std::int64_t, Hash>;

    Status apply(Tx& tx, int sign) const;
    static Status applyKeyed(Tx& tx, std::string_view table, const KeyCounts& counts, int sign);

    std::unordered_map<LevelBucket, Totals, Hash> totals_;
    KeyCounts domains_;
    KeyCounts clients_;
    std::unordered_map<std::string_view, Last> last_;
};

}  // namespace wardlet::store::agg
