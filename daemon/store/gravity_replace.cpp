#include "store/gravity_replace.hpp"

#include <algorithm>
#include <cstring>

namespace wardlet::store {
namespace {

// Rows per statement: enough to spread the cost of a step, few enough to
// keep the statement small.
constexpr std::size_t kBatch = 50;

// Eight bytes from at, big-endian, zeros past the end: with the sixteen first
// bytes held as two of these, nearly every comparison while sorting is
// integer compares instead of a trip to the text (list names often share
// their first eight bytes).
std::uint64_t prefixKey(std::string_view s, std::size_t at) {
    unsigned char buf[8] = {};
    if (at < s.size()) std::memcpy(buf, s.data() + at, std::min<std::size_t>(s.size() - at, 8));
    std::uint64_t k = 0;
    for (unsigned char b : buf) k = (k << 8) | b;
    return k;
}

// Runs makeSQL(k) prepared once per chunk size over chunks of up to kBatch
// items; bind(stmt, i, item) binds the i-th item of the chunk.
template <class T, class MakeSQL, class Bind>
Status batched(sqlite::Db& db, std::span<const T> items, MakeSQL makeSQL, Bind bind) {
    sqlite::Stmt stmt;
    std::size_t prepared = 0;
    for (std::size_t at = 0; at < items.size(); at += kBatch) {
        std::size_t k = std::min(kBatch, items.size() - at);
        if (k != prepared) {
            auto next = db.Prepare(makeSQL(k));
            if (!next) return fail(next.error());
            stmt = std::move(*next);
            prepared = k;
        }
        for (std::size_t i = 0; i < k; ++i) bind(stmt, static_cast<int>(i), items[at + i]);
        if (auto st = stmt.Run(); !st) return st;
        stmt.Reset();
    }
    return {};
}

std::string repeatJoined(std::string_view item, std::size_t k) {
    std::string out;
    for (std::size_t i = 0; i < k; ++i) {
        if (i > 0) out += ',';
        out += item;
    }
    return out;
}

}  // namespace

void sortDomains(std::vector<std::string_view>& domains) {
    struct Keyed {
        std::uint64_t head;
        std::uint64_t next;
        std::string_view text;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(domains.size());
    for (auto d : domains) keyed.push_back({prefixKey(d, 0), prefixKey(d, 8), d});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.head != b.head) return a.head < b.head;
        return a.next != b.next ? a.next < b.next : a.text < b.text;
    });
    domains.clear();
    for (const Keyed& k : keyed) {
        if (domains.empty() || k.text != domains.back()) domains.push_back(k.text);
    }
}

std::optional<std::int64_t> gravityListID(const sqlite::Stmt& row, int col) {
    if (row.Type(col) != SQLITE_INTEGER) return std::nullopt;
    return row.Int(col);
}

Result<ReplacePlan> planReplace(sqlite::Db& db, std::int64_t listID,
                                std::span<const std::string_view> sorted, GravityViewBuilder* next) {
    auto scan = db.Prepare("SELECT domain, list_id FROM gravity ORDER BY domain, list_id");
    if (!scan) return fail(scan.error());
    ReplacePlan plan;
    // A name the index cannot take leaves no next view; the rebuild after the
    // commit then decides.
    bool building = next != nullptr;
    auto add = [&](std::string_view d, std::optional<std::int64_t> id) {
        if (building) building = next->Add(d, id);
    };
    std::size_t j = 0;
    bool jStored = false;  // sorted[j] already has a row for the list
    auto advanceBelow = [&](std::string_view bound, bool all) {
        while (j < sorted.size() && (all || sorted[j] < bound)) {
            if (!jStored) plan.insert.push_back(sorted[j]);
            add(sorted[j], listID);
            jStored = false;
            ++j;
        }
    };
    while (true) {
        auto row = scan->Step();
        if (!row) return fail(row.error());
        if (!*row) break;
        std::string_view d = scan->TextView(0);
        advanceBelow(d, false);
        auto id = gravityListID(*scan, 1);
        if (id != listID) {
            add(d, id);
        } else if (j < sorted.size() && sorted[j] == d) {
            jStored = true;
        } else {
            plan.remove.emplace_back(d);
        }
    }
    advanceBelow({}, true);
    return plan;
}

Status insertDomains(sqlite::Db& db, std::int64_t listID, std::span<const std::string_view> domains) {
    return batched(
        db, domains,
        [](std::size_t k) {
            return "INSERT OR IGNORE INTO gravity(domain,list_id) VALUES" + repeatJoined("(?,?)", k);
        },
        [listID](sqlite::Stmt& stmt, int i, std::string_view d) {
            stmt.BindView(2 * i + 1, d).Bind(2 * i + 2, listID);
        });
}

Status deleteDomains(sqlite::Db& db, std::int64_t listID, std::span<const std::string> domains) {
    return batched(
        db, domains,
        [](std::size_t k) {
            return "DELETE FROM gravity WHERE list_id = ?1 AND domain IN (" + repeatJoined("?", k) + ")";
        },
        [listID](sqlite::Stmt& stmt, int i, const std::string& d) {
            stmt.Bind(1, listID).BindView(i + 2, d);
        });
}

}  // namespace wardlet::store
