// Reports over the query log. Whole hours and whole finer buckets come from
// the aggregates of query_agg.hpp; only the rows before the first whole bucket
// are read from the log itself. Every report reads one snapshot.

#include "store/reports.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "base/strings.hpp"
#include "store/query_agg.hpp"
#include "store/store.hpp"

namespace wardlet::store {

base::OrderedJson toJson(const Summary& s) {
    return {{"total", s.Total}, {"blocked", s.Blocked}, {"cached", s.Cached},
            {"unique_domains", s.UniqueDomains}};
}
base::OrderedJson toJson(const DomainCount& d) { return {{"domain", d.Domain}, {"count", d.Count}}; }
base::OrderedJson toJson(const Bucket& b) {
    return {{"t", b.T}, {"total", b.Total}, {"blocked", b.Blocked}};
}

std::string escapeLike(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

namespace {

using Value = std::variant<std::int64_t, std::string>;

using agg::TextMap;

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return a / b + (a % b > 0 ? 1 : 0); }

// Splits [since, now] into whole hours, whole fine buckets before the first
// hour, and raw rows before the first fine bucket.
struct Window {
    std::int64_t folded;    // the aggregates hold the rows up to this id
    std::int64_t since;
    std::int64_t hourFrom;  // first whole hour bucket
    std::int64_t fineFrom;  // first whole fine bucket
    std::int64_t fineTo;    // fine buckets end here (the first hour, in fine units)
    std::int64_t rawTo;     // raw rows end here (ms)
};

Result<Window> window(sqlite::Db& db, std::int64_t since, std::int64_t fine) {
    auto folded = agg::foldedId(db);
    if (!folded) return fail(folded.error());
    since = std::max<std::int64_t>(since, 0);
    std::int64_t hour = ceilDiv(since, agg::kHour);
    std::int64_t f = ceilDiv(since, fine);
    return Window{*folded, since, hour, f, hour * (agg::kHour / fine), f * fine};
}

// Runs sql with binds and calls onRow for each row.
template <class F>
Status eachRow(sqlite::Db& db, std::string_view sql, const std::vector<Value>& binds, F&& onRow) {
    auto stmt = db.Prepare(sql);
    if (!stmt) return fail(stmt.error());
    int i = 0;
    for (const auto& v : binds) std::visit([&](const auto& x) { stmt->Bind(++i, x); }, v);
    while (true) {
        auto row = stmt->Step();
        if (!row) return fail(row.error());
        if (!*row) return {};
        onRow(*stmt);
    }
}

struct Counts {
    std::int64_t total = 0, blocked = 0;
};

// The whole buckets after since that the per-name and per-client rows hold,
// as ranges of buckets per level, and where the raw rows before them end
// (ms). Each
// level covers the whole buckets at or after since that it has complete,
// less what the coarser levels cover: the coarsest from its first whole
// bucket up to the one not summed up yet, each finer one the rest up to its
// own limit on either side, the ten-minute level everything after its first
// whole bucket.
struct WholeBuckets {
    struct Range {
        std::int64_t level, from, to;  // buckets [from, to)
    };
    std::vector<Range> ranges;
    std::int64_t rawTo;
};
WholeBuckets wholeBuckets(std::int64_t since, const agg::Rolled& rolled) {
    constexpr std::size_t n = std::size(agg::kKeyLevels);
    // [from[j], to[j]) in ms: what level j and the coarser ones cover, each
    // level's span nested in the finer one's.
    std::int64_t from[n], to[n];
    from[0] = ceilDiv(since, agg::kTenMinutes) * agg::kTenMinutes;
    to[0] = INT64_MAX;
    for (std::size_t j = 1; j < n; ++j) {
        const auto level = agg::kKeyLevels[j];
        const std::int64_t lo = std::max(ceilDiv(since, level) * level, from[j - 1]);
        const std::int64_t hi = std::min(rolled[j], to[j - 1] / level) * level;
        from[j] = lo < hi ? lo : from[j - 1];
        to[j] = lo < hi ? hi : from[j - 1];
    }
    WholeBuckets whole{{}, from[0]};
    auto cover = [&](std::size_t j, std::int64_t lo, std::int64_t hi) {
        const auto level = agg::kKeyLevels[j];
        if (lo < hi) whole.ranges.push_back({level, lo / level, hi == INT64_MAX ? INT64_MAX : hi / level});
    };
    for (std::size_t j = 0; j < n; ++j) {
        const bool coarsest = j + 1 == n;
        cover(j, from[j], coarsest ? to[j] : from[j + 1]);
        if (!coarsest) cover(j, to[j + 1], to[j]);
    }
    return whole;
}

// Where the rows of since's window lie: the whole buckets of the aggregates,
// the folded raw rows before them, the tail.
struct Sources {
    WholeBuckets whole;
    std::int64_t folded, since;
};
Result<Sources> sources(sqlite::Db& db, std::int64_t since) {
    auto folded = agg::foldedId(db);
    if (!folded) return fail(folded.error());
    auto rolled = agg::rolledUpTo(db);
    if (!rolled) return fail(rolled.error());
    since = std::max<std::int64_t>(since, 0);
    return Sources{wholeBuckets(since, *rolled), *folded, since};
}

// The aggregate rows of the window's whole buckets, select (from one of
// the per-key tables) run over one index range per level's span.
template <class F>
Status eachWholeRow(sqlite::Db& db, const Sources& src, std::string_view select, std::string_view onlyBlocked,
                    F&& onRow) {
    const std::string sql = fmt::format("{} WHERE level = ? AND bucket >= ? AND bucket < ?{}", select, onlyBlocked);
    for (const auto& r : src.whole.ranges) {
        if (auto st = eachRow(db, sql, {r.level, r.from, r.to}, onRow); !st) return st;
    }
    return {};
}

// The log's rows of the window outside the aggregates: select, whose {}
// stands for a WHERE clause over queries, for the raw rows before the whole
// buckets, then for the tail.
template <class F>
Status eachRawRow(sqlite::Db& db, const Sources& src, std::string_view select, std::string_view onlyBlocked,
                  F&& onRow) {
    auto where = [&](std::string_view rows) {
        return fmt::format(fmt::runtime(select), fmt::format("WHERE {}{}", rows, onlyBlocked));
    };
    if (auto st = eachRow(db, where("id <= ? AND ts >= ? AND ts < ?"), {src.folded, src.since, src.whole.rawTo},
                          onRow);
        !st)
        return st;
    return eachRow(db, where("id > ? AND ts >= ?"), {src.folded, src.since}, onRow);
}

// Rows and blocked rows per client address at or after since.
Result<TextMap<Counts>> countByClient(sqlite::Db& db, std::int64_t since) {
    TextMap<Counts> counts;
    auto add = [&](sqlite::Stmt& s) {
        auto key = s.TextView(0);
        auto it = counts.find(key);
        if (it == counts.end()) it = counts.emplace(std::string(key), Counts{}).first;
        it->second.total += s.Int(2);
        if (s.Int(1) == 1) it->second.blocked += s.Int(2);
    };
    auto src = sources(db, since);
    if (!src) return fail(src.error());
    if (auto st = eachWholeRow(db, *src, "SELECT key, blocked, n FROM qagg_client", "", add); !st)
        return fail(st.error());
    if (auto st = eachRawRow(db, *src, "SELECT IFNULL(client, ''), blocked = 1, 1 FROM queries {}", "", add); !st)
        return fail(st.error());
    return counts;
}

// The limit names with the most rows at or after since (all of them when
// limit < 0), optionally only blocked (1) or only allowed (0) rows; equal
// counts in name order. Counted per name id; only the names that can make
// the list are read.
Result<std::vector<DomainCount>> topDomains(sqlite::Db& db, std::int64_t since, std::optional<bool> blocked,
                                            int limit) {
    auto src = sources(db, since);
    if (!src) return fail(src.error());
    const std::string onlyBlocked = blocked ? fmt::format(" AND blocked = {}", *blocked ? 1 : 0) : "";
    std::unordered_map<std::int64_t, std::int64_t> byId;
    TextMap<std::int64_t> byName;  // raw rows of names without an id
    if (auto st = eachWholeRow(db, *src, "SELECT name_id, n FROM qagg_domain", onlyBlocked,
                               [&](sqlite::Stmt& s) { byId[s.Int(0)] += s.Int(1); });
        !st)
        return fail(st.error());
    if (auto st = eachRawRow(db, *src,
                             "SELECT n.id, q.domain FROM (SELECT domain FROM queries {}) q "
                             "LEFT JOIN qagg_names n ON n.name = q.domain",
                             onlyBlocked,
                             [&](sqlite::Stmt& s) {
                                 if (!s.IsNull(0)) {
                                     ++byId[s.Int(0)];
                                     return;
                                 }
                                 auto it = byName.find(s.TextView(1));
                                 if (it == byName.end()) it = byName.emplace(s.Text(1), 0).first;
                                 ++it->second;
                             });
        !st)
        return fail(st.error());
    struct Entry {
        std::int64_t count, id;  // id 0: name holds the name
        std::string name;
    };
    std::vector<Entry> all;
    all.reserve(byId.size() + byName.size());
    for (const auto& [id, c] : byId) all.push_back({c, id, {}});
    for (auto& [name, c] : byName) all.push_back({c, 0, name});
    // Every entry counted at least as often as the limit-th one, ties
    // included, goes on to be named.
    const std::size_t n = limit < 0 ? all.size() : std::min(all.size(), static_cast<std::size_t>(limit));
    if (n == 0) return std::vector<DomainCount>{};
    if (n < all.size()) {
        std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n - 1), all.end(),
                         [](const Entry& a, const Entry& b) { return a.count > b.count; });
        const std::int64_t cutoff = all[n - 1].count;
        all.erase(std::partition(all.begin(), all.end(), [&](const Entry& e) { return e.count >= cutoff; }),
                  all.end());
    }
    auto name = db.Prepare("SELECT name FROM qagg_names WHERE id = ?");
    if (!name) return fail(name.error());
    std::vector<DomainCount> out;
    out.reserve(all.size());
    for (auto& e : all) {
        if (e.id != 0) {
            name->Bind(1, e.id);
            auto st = StepRow(*name);
            if (st) e.name = name->Text(0);
            name->Reset();
            if (!st) return fail(st.error());
        }
        out.push_back({std::move(e.name), e.count});
    }
    std::sort(out.begin(), out.end(), [](const DomainCount& a, const DomainCount& b) {
        return a.Count != b.Count ? a.Count > b.Count : a.Domain < b.Domain;
    });
    out.resize(n);
    return out;
}

struct Totals {
    std::int64_t total = 0, blocked = 0, cached = 0;
};

Result<Totals> totalsSince(sqlite::Db& db, std::int64_t since) {
    Totals t;
    auto add = [&](sqlite::Stmt& s) {
        t.total += s.Int(0);
        t.blocked += s.Int(1);
        t.cached += s.Int(2);
    };
    auto win = window(db, since, agg::kMinute);
    if (!win) return fail(win.error());
    const auto& w = *win;
    const std::string sums = "SELECT IFNULL(SUM(total), 0), IFNULL(SUM(blocked), 0), IFNULL(SUM(cached), 0)";
    if (auto st = eachRow(db, fmt::format("{} FROM qagg_totals WHERE level = {} AND bucket >= ?", sums, agg::kHour),
                          {w.hourFrom}, add);
        !st)
        return fail(st.error());
    if (auto st = eachRow(db,
                          fmt::format("{} FROM qagg_totals WHERE level = {} AND bucket >= ? AND bucket < ?",
                                      sums, agg::kMinute),
                          {w.fineFrom, w.fineTo}, add);
        !st)
        return fail(st.error());
    const std::string raw = "SELECT COUNT(*), IFNULL(SUM(blocked = 1), 0), IFNULL(SUM(cached = 1), 0) FROM queries";
    const std::string rawRange = raw + " WHERE id <= ? AND ts >= ? AND ts < ?";
    if (w.rawTo - w.since > agg::kMinute / 2) {
        // The folded rows of since's minute, less those before since: the
        // shorter of the two reads.
        auto take = [&](sqlite::Stmt& s) {
            t.total -= s.Int(0);
            t.blocked -= s.Int(1);
            t.cached -= s.Int(2);
        };
        const std::int64_t minute = w.fineFrom - 1;
        if (auto st = eachRow(db,
                              fmt::format("{} FROM qagg_totals WHERE level = {} AND bucket = ?", sums,
                                          agg::kMinute),
                              {minute}, add);
            !st)
            return fail(st.error());
        if (auto st = eachRow(db, rawRange, {w.folded, minute * agg::kMinute, w.since}, take); !st)
            return fail(st.error());
    } else if (auto st = eachRow(db, rawRange, {w.folded, w.since, w.rawTo}, add); !st) {
        return fail(st.error());
    }
    if (auto st = eachRow(db, raw + " WHERE id > ? AND ts >= ?", {w.folded, w.since}, add); !st)
        return fail(st.error());
    return t;
}

Result<std::int64_t> scalar(sqlite::Db& db, std::string_view sql, const std::vector<Value>& binds) {
    std::int64_t v = 0;
    if (auto st = eachRow(db, sql, binds, [&](sqlite::Stmt& s) { v = s.Int(0); }); !st)
        return fail(st.error());
    return v;
}

// The columns of a page row, read back by pageRow from column first on.
constexpr std::string_view kPageColumns =
    "ts, domain, IFNULL(qtype, ''), IFNULL(client, ''), blocked, cached, IFNULL(ms, 0), IFNULL(upstream, '')";

model::Query pageRow(sqlite::Stmt& s, int first) {
    model::Query q;
    q.Time = std::chrono::system_clock::time_point(std::chrono::milliseconds(s.Int(first)));
    q.Domain = s.Text(first + 1);
    q.QType = s.Text(first + 2);
    q.Client = s.Text(first + 3);
    q.Blocked = s.Int(first + 4) == 1;
    q.Cached = s.Int(first + 5) == 1;
    q.Millis = s.Real(first + 6);
    q.Upstream = s.Text(first + 7);
    return q;
}

// The rows that meet condition, newest first by id.
Result<std::vector<model::Query>> recent(sqlite::Db& db, const std::string& condition,
                                         std::vector<Value> values, int limit, int offset) {
    values.emplace_back(std::int64_t{limit});
    values.emplace_back(std::int64_t{offset});
    std::vector<model::Query> rows;
    auto st = eachRow(db,
                      fmt::format("SELECT {} FROM queries {} ORDER BY id DESC LIMIT ? OFFSET ?", kPageColumns,
                                  condition),
                      values, [&](sqlite::Stmt& s) { rows.push_back(pageRow(s, 0)); });
    if (!st) return fail(st.error());
    return rows;
}

// Exact count of the folded rows of the given addresses (all rows when
// unscoped), optionally only blocked or only allowed ones, from the
// aggregates.
Result<std::int64_t> countFolded(sqlite::Db& db, bool scoped, const std::vector<std::string>& clients,
                                 std::optional<bool> blocked) {
    Result<std::int64_t> aggregated;
    if (!scoped) {
        std::string column = !blocked ? "total" : *blocked ? "blocked" : "total - blocked";
        aggregated = scalar(
            db, fmt::format("SELECT IFNULL(SUM({}), 0) FROM qagg_totals WHERE level = {}", column, agg::kHour), {});
    } else {
        std::vector<Value> binds;
        std::string in;
        for (const auto& c : clients) {
            in += in.empty() ? "?" : ",?";
            binds.emplace_back(c);
        }
        std::string onlyBlocked = blocked ? fmt::format(" AND blocked = {}", *blocked ? 1 : 0) : "";
        // The hours summed up, then the ten-minute rows after them; the
        // addresses' own rows, not every address's in those buckets.
        auto rolled = agg::rolledUpTo(db);
        if (!rolled) return fail(rolled.error());
        const std::int64_t hours = (*rolled)[1];
        static_assert(agg::kKeyLevels[1] == agg::kHour);
        aggregated = scalar(db,
                            fmt::format("SELECT IFNULL(SUM(n), 0) FROM qagg_client INDEXED BY idx_qagg_client_key "
                                        "WHERE ((level = {} AND bucket < {}) OR (level = {} AND bucket >= {})) "
                                        "AND key IN ({}){}",
                                        agg::kHour, hours, agg::kTenMinutes, hours * (agg::kHour / agg::kTenMinutes),
                                        in, onlyBlocked),
                            binds);
    }
    return aggregated;
}

// The names of the rows at or after since that have no folded row from the
// first whole ten-minute bucket on. A folded row before that bucket lies in
// the one just before it, so its name is one whose last bucket is that one:
// those few are looked for among the folded rows, and only the names of the
// unfolded rows are looked up one by one, each once.
Result<std::int64_t> namesBefore(sqlite::Db& db, std::int64_t since, std::int64_t first, std::int64_t folded) {
    agg::TextMap<bool> lastBefore;  // name -> seen in the window
    auto st = eachRow(db, "SELECT name FROM qagg_names WHERE last_bucket = ?", {first - 1},
                      [&](sqlite::Stmt& s) { lastBefore.emplace(s.Text(0), false); });
    if (!st) return fail(st.error());
    std::int64_t n = 0;
    if (!lastBefore.empty()) {
        st = eachRow(db, "SELECT domain FROM queries WHERE ts >= ? AND ts < ? AND id <= ?",
                     {since, first * agg::kTenMinutes, folded}, [&](sqlite::Stmt& s) {
                         auto it = lastBefore.find(s.TextView(0));
                         if (it == lastBefore.end() || it->second) return;
                         it->second = true;
                         ++n;
                     });
        if (!st) return fail(st.error());
    }
    std::unordered_set<std::string, agg::StringHash, std::equal_to<>> tail;
    st = eachRow(db, "SELECT domain FROM queries WHERE id > ? AND ts >= ?", {folded, since}, [&](sqlite::Stmt& s) {
        const auto name = s.TextView(0);
        if (!tail.contains(name)) tail.emplace(name);
    });
    if (!st) return fail(st.error());
    auto last = db.Prepare("SELECT last_bucket FROM qagg_names WHERE name = ?");
    if (!last) return fail(last.error());
    for (const auto& name : tail) {
        last->BindView(1, name);
        auto row = last->Step();
        if (!row) return fail(row.error());
        const bool before = !*row || last->Int(0) < first;
        last->Reset();
        auto seen = lastBefore.find(name);
        if (before && (seen == lastBefore.end() || !seen->second)) ++n;
    }
    return n;
}

// A search finds the matching names among the distinct names first, then
// reads their rows through the row lists. More names than this are common
// text, which the log read newest first meets at once.
constexpr std::size_t kMaxSearchNames = 256;

// The keys a page's rows are listed under: the names of a search, the
// addresses of a scope, or both (the rows under both).
struct Listed {
    std::optional<std::vector<std::int64_t>> names;
    // The names' lone rows (qagg_names.lone), highest first.
    std::vector<std::int64_t> lone;
    const std::vector<std::string>* clients = nullptr;
    std::optional<bool> blocked;
    // Set for the addresses alone: their rows of the tail are found there.
    TailRows* tail = nullptr;
};

// Reads the ids listed under keys in one chunk of a row list.
class ChunkReader {
public:
    template <class Key>
    static Result<ChunkReader> Open(sqlite::Db& db, std::string_view table, std::string_view column,
                                    const std::vector<Key>& keys, std::optional<bool> blocked) {
        std::string in;
        std::vector<Value> binds;
        for (const auto& k : keys) {
            in += in.empty() ? "?" : ",?";
            binds.emplace_back(k);
        }
        auto stmt = db.Prepare(fmt::format("SELECT ids FROM {} WHERE chunk = ? AND {} IN ({}){}", table, column, in,
                                           blocked ? fmt::format(" AND blocked = {}", *blocked ? 1 : 0) : ""));
        if (!stmt) return fail(stmt.error());
        return ChunkReader(std::move(*stmt), std::move(binds));
    }

    // Appends the chunk's ids to out.
    Status Read(std::int64_t chunk, std::vector<std::int64_t>& out) {
        stmt_.Bind(1, chunk);
        int i = 1;
        for (const auto& v : binds_) std::visit([&](const auto& x) { stmt_.Bind(++i, x); }, v);
        while (true) {
            auto row = stmt_.Step();
            if (!row) {
                stmt_.Reset();
                return fail(row.error());
            }
            if (!*row) break;
            // Each id is its offset in the chunk, two bytes, low byte first.
            const auto ids = stmt_.BlobView(0);
            for (std::size_t i = 0; i + 1 < ids.size(); i += 2) {
                out.push_back(chunk * agg::kChunkRows + (std::to_integer<std::int64_t>(ids[i]) |
                                                         std::to_integer<std::int64_t>(ids[i + 1]) << 8));
            }
        }
        stmt_.Reset();
        return {};
    }

private:
    ChunkReader(sqlite::Stmt stmt, std::vector<Value> binds) : stmt_(std::move(stmt)), binds_(std::move(binds)) {}
    sqlite::Stmt stmt_;
    std::vector<Value> binds_;
};

// The rows of ids (newest first), appended to out in that order, a hundred
// to a statement: a row list's ids lie far apart in the log, and a statement
// run per id cost more than its seek. Unused places stay NULL, which no id
// equals, so one statement text serves every page.
Status fetchRows(sqlite::Db& db, const std::vector<std::int64_t>& ids, std::vector<model::Query>& out) {
    constexpr std::size_t kPerStatement = 100;
    static const std::string sql = [] {
        std::string in;
        for (std::size_t i = 0; i < kPerStatement; ++i) in += i == 0 ? "?" : ",?";
        return fmt::format("SELECT {} FROM queries WHERE id IN ({}) ORDER BY id DESC", kPageColumns, in);
    }();
    auto stmt = db.Prepare(sql);
    if (!stmt) return fail(stmt.error());
    for (std::size_t at = 0; at < ids.size(); at += kPerStatement) {
        const std::size_t n = std::min(kPerStatement, ids.size() - at);
        for (std::size_t i = 0; i < n; ++i) stmt->Bind(static_cast<int>(i + 1), ids[at + i]);
        while (true) {
            auto row = stmt->Step();
            if (!row) return fail(row.error());
            if (!*row) break;
            out.push_back(pageRow(*stmt, 0));
        }
        stmt->Reset();
    }
    return {};
}

// Rows of a page read newest first: the page and how many rows matched
// before the read stopped.
struct Walked {
    std::vector<model::Query> rows;
    std::int64_t matched = 0;
    std::int64_t tailMatched = 0;  // of matched, in the tail
};

// The rows that condition (with values) selects, which are the rows listed
// under listed, newest first by id: the tail raw, then the folded rows
// chunk by chunk through the row lists, then raw again the rows folded
// before the lists began. Keeps rows [offset, offset + limit) and stops once
// need rows matched; wholeTail: only after counting every match of the tail.
Result<Walked> walkListed(sqlite::Db& db, const Listed& listed, const std::string& condition,
                          const std::vector<Value>& values, std::int64_t need, int limit, int offset,
                          bool wholeTail = false) {
    Walked w;
    const std::int64_t from = offset, to = std::int64_t{offset} + limit;
    auto folded = agg::foldedId(db);
    if (!folded) return fail(folded.error());
    auto binds = values;
    if (listed.tail != nullptr && listed.clients != nullptr && !listed.names) {
        std::vector<std::int64_t> ids, page;
        if (auto st = listed.tail->Find(db, *folded, *listed.clients, listed.blocked, ids); !st)
            return fail(st.error());
        for (auto id : ids) {
            if (!wholeTail && w.matched >= need) break;
            if (w.matched >= from && w.matched < to) page.push_back(id);
            ++w.matched;
            ++w.tailMatched;
        }
        if (auto st = fetchRows(db, page, w.rows); !st) return fail(st.error());
    } else {
        binds.insert(binds.end(), {*folded, wholeTail ? std::int64_t{-1} : need});
        if (auto st = eachRow(db,
                              fmt::format("SELECT {} FROM queries {} AND id > ? ORDER BY id DESC LIMIT ?",
                                          kPageColumns, condition),
                              binds,
                              [&](sqlite::Stmt& s) {
                                  if (w.matched >= from && w.matched < to) w.rows.push_back(pageRow(s, 0));
                                  ++w.matched;
                                  ++w.tailMatched;
                              });
            !st)
            return fail(st.error());
    }
    if (w.matched >= need) return w;
    // A partly pruned chunk still lists the ids below the log's first.
    auto logFirst = scalar(db, "SELECT IFNULL(MIN(id), 0) FROM queries", {});
    if (!logFirst) return fail(logFirst.error());
    auto listedFrom = scalar(db, "SELECT from_id FROM qagg_listed WHERE id = 1", {});
    if (!listedFrom) return fail(listedFrom.error());
    const std::int64_t first = std::max(*logFirst, *listedFrom);
    std::optional<ChunkReader> byName, byClient;
    if (listed.names) {
        auto r = ChunkReader::Open(db, "qagg_name_rows", "name_id", *listed.names, listed.blocked);
        if (!r) return fail(r.error());
        byName.emplace(std::move(*r));
    }
    if (listed.clients) {
        auto r = ChunkReader::Open(db, "qagg_client_rows", "key", *listed.clients, listed.blocked);
        if (!r) return fail(r.error());
        byClient.emplace(std::move(*r));
    }
    std::vector<std::int64_t> ids, scope, both, page;
    const bool none = listed.names && listed.names->empty();
    auto lone = listed.lone.begin();
    for (std::int64_t c = *folded / agg::kChunkRows; !none && c >= first / agg::kChunkRows && w.matched < need;
         --c) {
        ids.clear();
        if (byName) {
            if (auto st = byName->Read(c, ids); !st) return fail(st.error());
            for (; lone != listed.lone.end() && *lone / 2 / agg::kChunkRows >= c; ++lone) {
                if (*lone / 2 / agg::kChunkRows == c && (!listed.blocked || *listed.blocked == (*lone % 2 == 1)))
                    ids.push_back(*lone / 2);
            }
        }
        if (byClient) {
            scope.clear();
            if (auto st = byClient->Read(c, byName ? scope : ids); !st) return fail(st.error());
        }
        std::sort(ids.begin(), ids.end(), std::greater<>());
        if (byName && byClient) {
            std::sort(scope.begin(), scope.end(), std::greater<>());
            both.clear();
            std::set_intersection(ids.begin(), ids.end(), scope.begin(), scope.end(), std::back_inserter(both),
                                  std::greater<>());
            ids.swap(both);
        }
        for (auto id : ids) {
            if (id < first) break;
            if (w.matched >= from && w.matched < to) page.push_back(id);
            if (++w.matched >= need) break;
        }
    }
    if (auto st = fetchRows(db, page, w.rows); !st) return fail(st.error());
    if (w.matched >= need || *listedFrom <= *logFirst) return w;
    binds = values;
    binds.insert(binds.end(), {*listedFrom, need - w.matched});
    if (auto st = eachRow(db,
                          fmt::format("SELECT {} FROM queries {} AND id < ? ORDER BY id DESC LIMIT ?", kPageColumns,
                                      condition),
                          binds,
                          [&](sqlite::Stmt& s) {
                              if (w.matched >= from && w.matched < to) w.rows.push_back(pageRow(s, 0));
                              ++w.matched;
                          });
        !st)
        return fail(st.error());
    return w;
}

// The names that contain the search, their ids and lone rows; nullopt when
// more than kMaxSearchNames do.
Result<std::optional<Listed>> searchNames(sqlite::Db& db, const std::string& pattern) {
    Listed listed{.names = std::vector<std::int64_t>{}};
    if (auto st = eachRow(db, "SELECT id, lone FROM qagg_names WHERE name LIKE ? ESCAPE '\\'", {pattern},
                          [&](sqlite::Stmt& s) {
                              listed.names->push_back(s.Int(0));
                              if (!s.IsNull(1)) listed.lone.push_back(s.Int(1));
                          });
        !st)
        return fail(st.error());
    if (listed.names->size() > kMaxSearchNames) return std::optional<Listed>{};
    std::sort(listed.lone.begin(), listed.lone.end(), std::greater<>());
    return std::optional<Listed>{std::move(listed)};
}

// The row lists key the rows by IFNULL(client, ''): a scope holding the
// empty address would take rows that `client IN` leaves out.
bool listable(bool scoped, const std::vector<std::string>& clients) {
    return !scoped || std::none_of(clients.begin(), clients.end(), [](const std::string& c) { return c.empty(); });
}

// The page of a search; condition and values select its rows from the log.
Result<QueryPage> searchPage(sqlite::Db& db, bool scoped, const std::vector<std::string>& clients,
                             const std::string& pattern, std::optional<bool> blocked, const std::string& condition,
                             const std::vector<Value>& values, std::int64_t cap, int limit, int offset) {
    QueryPage page;
    auto setTotal = [&](std::int64_t n) {
        page.Capped = n > cap;
        page.Total = std::min(n, cap);
    };
    auto names = searchNames(db, pattern);
    if (!names) return fail(names.error());
    if (*names && listable(scoped, clients)) {
        Listed listed = std::move(**names);
        listed.clients = scoped ? &clients : nullptr;
        listed.blocked = blocked;
        auto walked = walkListed(db, listed, condition, values, std::max(cap + 1, std::int64_t{offset} + limit),
                                 limit, offset);
        if (!walked) return fail(walked.error());
        setTotal(walked->matched);
        page.Rows = std::move(walked->rows);
        return page;
    }
    auto withCap = values;
    withCap.emplace_back(cap + 1);
    auto counted = scalar(db, "SELECT COUNT(*) FROM (SELECT 1 FROM queries " + condition + " LIMIT ?)", withCap);
    if (!counted) return fail(counted.error());
    setTotal(*counted);
    auto rows = recent(db, condition, values, limit, offset);
    if (!rows) return fail(rows.error());
    page.Rows = std::move(*rows);
    return page;
}

template <class T, class Less>
std::vector<T> topN(std::vector<T> all, int limit, Less less) {
    std::size_t n = limit < 0 ? all.size() : std::min(all.size(), static_cast<std::size_t>(limit));
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(), less);
    all.resize(n);
    return all;
}

}  // namespace

Result<Summary> Store::Summary(std::int64_t sinceMs) {
    return WithReader([&](sqlite::Db& db) -> Result<store::Summary> {
        auto t = totalsSince(db, sinceMs);
        if (!t) return fail(t.error());
        auto folded = agg::foldedId(db);
        if (!folded) return fail(folded.error());
        // Names with a folded row from the first whole ten minutes on, then
        // the other names of the raw rows before those and of the tail.
        const std::int64_t first = ceilDiv(std::max<std::int64_t>(sinceMs, 0), agg::kTenMinutes);
        auto unique = scalar(db, "SELECT IFNULL(SUM(n), 0) FROM qagg_name_last WHERE bucket >= ?", {first});
        if (!unique) return fail(unique.error());
        auto fresh = namesBefore(db, sinceMs, first, *folded);
        if (!fresh) return fail(fresh.error());
        return store::Summary{t->total, t->blocked, t->cached, *unique + *fresh};
    });
}

Result<std::vector<DomainCount>> Store::Top(std::int64_t sinceMs, std::string_view kind, int limit) {
    std::optional<bool> blocked;
    if (kind == "allowed") blocked = false;
    if (kind == "blocked") blocked = true;
    return WithReader(
        [&](sqlite::Db& db) -> Result<std::vector<DomainCount>> { return topDomains(db, sinceMs, blocked, limit); });
}

Result<std::vector<Bucket>> Store::Timeline(std::int64_t sinceMs, std::chrono::milliseconds width) {
    const std::int64_t w = width.count();
    if (w < 1) return fail("timeline: bucket width must be at least 1ms");
    return WithReader([&](sqlite::Db& db) -> Result<std::vector<Bucket>> {
        std::map<std::int64_t, Bucket> buckets;
        auto add = [&](sqlite::Stmt& s) {
            auto& b = buckets[s.Int(0)];
            b.T = s.Int(0);
            b.Total += s.Int(1);
            b.Blocked += s.Int(2);
        };
        const std::string perBucket = "SELECT (ts / ?1) * ?1 AS b, COUNT(*), IFNULL(SUM(blocked), 0) FROM queries ";
        if (w % agg::kMinute != 0) {
            if (auto st = eachRow(db, perBucket + "WHERE ts >= ?2 GROUP BY b", {w, sinceMs}, add); !st)
                return fail(st.error());
        } else {
            // Each whole minute lies inside one bucket.
            auto win = window(db, sinceMs, agg::kMinute);
            if (!win) return fail(win.error());
            if (auto st = eachRow(db,
                                  fmt::format("SELECT (bucket * {0} / ?1) * ?1 AS b, SUM(total), SUM(blocked) "
                                              "FROM qagg_totals WHERE level = {0} AND bucket >= ?2 GROUP BY b",
                                              agg::kMinute),
                                  {w, win->fineFrom}, add);
                !st)
                return fail(st.error());
            if (auto st = eachRow(db, perBucket + "WHERE id <= ?2 AND ts >= ?3 AND ts < ?4 GROUP BY b",
                                  {w, win->folded, win->since, win->rawTo}, add);
                !st)
                return fail(st.error());
            if (auto st = eachRow(db, perBucket + "WHERE id > ?2 AND ts >= ?3 GROUP BY b", {w, win->folded, win->since},
                                  add);
                !st)
                return fail(st.error());
        }
        std::vector<Bucket> out;
        out.reserve(buckets.size());
        for (auto& [t, b] : buckets) out.push_back(b);
        return out;
    });
}

Result<std::vector<ClientStat>> Store::ClientStats(std::int64_t sinceMs, int limit) {
    return WithReader([&](sqlite::Db& db) -> Result<std::vector<ClientStat>> {
        auto counts = countByClient(db, sinceMs);
        if (!counts) return fail(counts.error());
        struct Owner {
            std::string id, name;
        };
        TextMap<Owner> owners;
        if (auto st = eachRow(db,
                              "SELECT ci.ip, c.id, c.name FROM client_ips ci JOIN clients c ON c.id = ci.client_id",
                              {}, [&](sqlite::Stmt& s) { owners[s.Text(0)] = Owner{s.Text(1), s.Text(2)}; });
            !st)
            return fail(st.error());
        // All addresses of one client are one row; an address without an
        // owner is its own row, named after itself.
        TextMap<ClientStat> groups;
        for (auto& [addr, c] : *counts) {
            auto owner = owners.find(addr);
            const std::string& key = owner != owners.end() ? owner->second.id : addr;
            auto [it, added] = groups.try_emplace(key);
            if (added) it->second.Name = owner != owners.end() ? owner->second.name : addr;
            it->second.Total += c.total;
            it->second.Blocked += c.blocked;
        }
        std::vector<ClientStat> all;
        all.reserve(groups.size());
        for (auto& [key, g] : groups) {
            if (g.Name.empty()) g.Name = "unknown";
            g.Allowed = g.Total - g.Blocked;
            all.push_back(std::move(g));
        }
        return topN(std::move(all), limit, [](const ClientStat& a, const ClientStat& b) {
            return a.Total != b.Total ? a.Total > b.Total : a.Name < b.Name;
        });
    });
}

Result<QueryPage> Store::Page(bool scoped, const std::vector<std::string>& clients, std::string_view search,
                              std::optional<bool> blocked, int limit, int offset) {
    if (scoped && clients.empty()) return QueryPage{};
    std::vector<std::string> conds;
    std::vector<Value> values;
    if (scoped) {
        std::string in;
        for (const auto& c : clients) {
            in += in.empty() ? "?" : ",?";
            values.emplace_back(c);
        }
        conds.push_back("client IN (" + in + ")");
    }
    const std::string pattern = "%" + escapeLike(base::toLower(search)) + "%";
    if (!search.empty()) {
        conds.push_back("domain LIKE ? ESCAPE '\\'");
        values.emplace_back(pattern);
    }
    if (blocked) {
        conds.push_back("blocked = ?");
        values.emplace_back(std::int64_t{*blocked ? 1 : 0});
    }
    std::string condition;
    for (const auto& c : conds) condition += (condition.empty() ? "WHERE " : " AND ") + c;
    const std::int64_t cap = countCap();

    return WithReader([&](sqlite::Db& db) -> Result<QueryPage> {
        if (!search.empty())
            return searchPage(db, scoped, clients, pattern, blocked, condition, values, cap, limit, offset);
        QueryPage page;
        if (conds.empty()) {
            // Ids are one unbroken run; two index look-ups, never a scan.
            auto n = scalar(db, "SELECT IFNULL((SELECT MAX(id) FROM queries) - (SELECT MIN(id) FROM queries) + 1, 0)",
                            {});
            if (!n) return fail(n.error());
            page.Total = *n;
            auto rows = recent(db, condition, values, limit, offset);
            if (!rows) return fail(rows.error());
            page.Rows = std::move(*rows);
            return page;
        }
        // Scope and blocked flag alone are counted exactly: the folded rows
        // from the aggregates, the tail raw; the cap then applies as to a
        // counted scan.
        auto n = countFolded(db, scoped, clients, blocked);
        if (!n) return fail(n.error());
        if (scoped && listable(scoped, clients)) {
            // A client's rows are spread thinly over the log: its own row
            // list finds them without reading the others', and the readers'
            // list of the tail by address its rows of the tail, for the page
            // and for the count.
            auto walked = walkListed(db, Listed{.clients = &clients, .blocked = blocked, .tail = &tailRows_},
                                     condition, values, std::int64_t{offset} + limit, limit, offset, true);
            if (!walked) return fail(walked.error());
            *n += walked->tailMatched;
            page.Rows = std::move(walked->rows);
        } else {
            auto folded = agg::foldedId(db);
            if (!folded) return fail(folded.error());
            auto binds = values;
            binds.emplace_back(*folded);
            auto tail = scalar(db, "SELECT COUNT(*) FROM queries " + condition + " AND id > ?", binds);
            if (!tail) return fail(tail.error());
            *n += *tail;
            auto rows = recent(db, condition, values, limit, offset);
            if (!rows) return fail(rows.error());
            page.Rows = std::move(*rows);
        }
        page.Capped = *n > cap;
        page.Total = std::min(*n, cap);
        return page;
    });
}

}  // namespace wardlet::store
