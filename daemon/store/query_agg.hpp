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
// - qagg_names(id, name, last_bucket, lone): one row per name with folded
//   rows, giving it the integer id the per-name counts are keyed by, the
//   newest ten-minute bucket holding one of its folded rows, and its lone
//   row (below). A fold looks its names up and writes only new names (which
//   take the next ids, so their counts are appended to a bucket's rows) and
//   names that reached a newer bucket, at most once per ten minutes each;
// - qagg_domain(level, bucket, name_id, blocked, n) / qagg_client(level,
//   bucket, key, blocked, n): rows per name id or client address, blocked or
//   not, per ten minutes, hour and six hours. A name is in qagg_names exactly
//   while it has ten-minute rows, and its last_bucket is the newest of them.
//   A fold writes the ten-minute rows; an hour (six hours) is summed up from
//   the finer rows once, in SQL, when the log has moved past it, and from
//   then on a fold adds to it directly;
// - qagg_rolled(level, upto): for the hour and six-hour levels, the first
//   bucket not summed up yet (its rows at that level are incomplete);
// - qagg_name_rows(chunk, name_id, blocked, id) / qagg_client_rows(chunk,
//   key, blocked, id): the id of every folded row under its name id or client
//   address, so a search or a client's page reads its own rows rather than
//   the log. chunk = id / kChunkRows keeps each fold's rows together at the
//   end of the tree (a fold dirties few pages, however many names it holds);
//   a reader walks the chunks newest first. Pruning drops the chunks it
//   emptied; the ids of a partly pruned chunk stay until the rest goes, so a
//   reader skips ids below the log's first. The one row of a name new to
//   a fold that holds no other row of it is not in qagg_name_rows: it is the
//   name's lone row, qagg_names.lone = id * 2 + blocked (NULL when every row
//   of the name is listed, as in a database from before the column), which a
//   reader takes as listed in its chunk. Names met once are common (a
//   blocklist's names, misses), and a list entry of their own cost each a
//   B-tree insert beside the name's row, which is written anyway;
// - qagg_name_last(bucket, n): how many names of qagg_names have that
//   last_bucket, so the distinct names of a window are a sum over its
//   buckets rather than a count of every name.
// A database of the layout before qagg_names, whose counts were keyed by the
// name's text (the newest rows in qagg_domains), is converted once at open.
// A report sums the whole buckets of each level that it has complete,
// coarsest first, then the raw rows before the first whole ten minutes, then
// the tail.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "store/errors.hpp"
#include "store/query_agg_screen.hpp"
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
// Ids per chunk of the row lists.
inline constexpr std::int64_t kChunkRows = 16384;
// Ids in one row of a row list at most: a longer row spills out of its page,
// and every seek whose search compares a key with it reads the whole spill.
inline constexpr std::size_t kListPieceIds = 400;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// Creates the tables; an older database gets them filled from its log, or
// converted from the layout keyed by text.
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

// For each level of kKeyLevels, the first bucket whose per-name and
// per-client rows are incomplete; none at the ten-minute level.
using Rolled = std::array<std::int64_t, std::size(kKeyLevels)>;
template <class Conn>
Result<Rolled> rolledUpTo(Conn& conn) {
    Rolled r{};
    r[0] = INT64_MAX;
    auto stmt = conn.Prepare("SELECT level, upto FROM qagg_rolled");
    if (!stmt) return fail(stmt.error());
    while (true) {
        auto row = stmt->Step();
        if (!row) return fail(row.error());
        if (!*row) return r;
        for (std::size_t j = 1; j < r.size(); ++j) {
            if (kKeyLevels[j] == stmt->Int(0)) r[j] = stmt->Int(1);
        }
    }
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

// Sets the aggregates to describe no row, within tx: every row is tail
// again, to be folded anew.
Status startOver(Tx& tx);

// Counts at most limit rows above the folded id, in id order, into tail.
class Delta;
Status readTail(Tx& tx, Delta& tail, std::size_t limit);

// The counts of a set of rows.
class Delta {
public:
    Delta() = default;
    // Moves keep the maps' nodes, which listed_ points into; a copy would not.
    Delta(Delta&&) = default;
    Delta& operator=(Delta&&) = default;
    Delta(const Delta&) = delete;
    Delta& operator=(const Delta&) = delete;

    // Counts a row; rows come in id order (Fold's row lists rely on it).
    void Add(std::int64_t id, std::int64_t ts, std::string_view domain, std::string_view client,
             bool blocked, bool cached);
    void Clear();
    std::size_t rows() const { return rows_; }
    std::int64_t maxId() const { return maxId_; }

    // Adds the counts to the tables and moves folded_id to maxId(); the
    // screen spares the look-up of names new to the tables.
    Status Fold(Tx& tx, NameScreen& screen) const;
    // Takes away the counts of rows just deleted, all of them folded.
    Status Remove(Tx& tx) const;

private:
    struct Cell {
        std::int64_t bucket;  // ten-minute bucket
        bool blocked;
        std::int64_t n;
    };
    struct KeyCounts {
        std::vector<Cell> cells;
        // The key's place in the order a fold writes the row lists in, set
        // by that fold before it reads it: each row then finds its key's
        // place without a look-up.
        mutable std::size_t rank = 0;
        // The id of the key's first row.
        std::int64_t firstId = 0;
        std::int64_t lastBucket() const;
        // id * 2 + blocked of the key's row when it has one row only.
        std::optional<std::int64_t> lone() const;
    };
    // One row for the row lists: its keys' counts, nodes of domains_ and
    // clients_.
    struct Listed {
        std::int64_t id;
        const KeyCounts* domain;
        const KeyCounts* client;
        bool blocked;
    };
    // A name of domains_ found in qagg_names.
    struct Named {
        std::int64_t id, lastBucket;
        std::string_view name;
        const KeyCounts* counts;
    };
    struct Totals {
        std::int64_t total = 0, blocked = 0, cached = 0;
    };

    using Keyed = std::pair<const std::string, KeyCounts>;
    // The key's counts, from last when it is that key (rows of one client
    // or name come in runs), else from the map; last becomes them.
    static Keyed& count(TextMap<KeyCounts>& map, std::string_view key, std::int64_t bucket, bool blocked,
                              Keyed*& last);
    // domains: the name ids with their counts, in id order (as for apply);
    // those from firstNew on are new to the tables.
    Status listRows(Tx& tx, const std::vector<std::pair<std::int64_t, const KeyCounts*>>& domains,
                    std::size_t firstNew) const;
    // The names of domains_ with their counts, in name order.
    using Names = std::vector<std::pair<std::string_view, const KeyCounts*>>;
    Names sortedNames() const;
    Result<std::vector<Named>> known(Tx& tx, const Names& names) const;
    // domains in id order; counts in key order.
    Status apply(Tx& tx, int sign, const Rolled& rolled,
                 const std::vector<std::pair<std::int64_t, const KeyCounts*>>& domains) const;
    template <class Key>
    static Status applyKeyed(Tx& tx, std::string_view table, std::string_view keyColumn, const Rolled& rolled,
                             const std::vector<std::pair<Key, const KeyCounts*>>& counts, int sign);

    TextMap<KeyCounts> domains_;
    TextMap<KeyCounts> clients_;
    std::map<std::int64_t, Totals> minutes_;
    // The name, client and minute of the row before, whose look-ups the
    // next row of the same skips. Map nodes stay put; a move hands them over
    // with the maps and leaves none behind.
    struct Last {
        Keyed* domain = nullptr;
        Keyed* client = nullptr;
        std::int64_t minute = 0;
        Totals* totals = nullptr;

        Last() = default;
        Last(Last&& o) noexcept { *this = std::move(o); }
        Last& operator=(Last&& o) noexcept {
            domain = std::exchange(o.domain, nullptr);
            client = std::exchange(o.client, nullptr);
            minute = o.minute;
            totals = std::exchange(o.totals, nullptr);
            return *this;
        }
    };
    Last last_;
    std::vector<Listed> listed_;
    std::size_t rows_ = 0;
    std::int64_t maxId_ = 0;
    std::int64_t maxTs_ = INT64_MIN;
};

}  // namespace wardlet::store::agg
