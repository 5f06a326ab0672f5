#include "store/tail_rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "store/errors.hpp"

namespace wardlet::store {
namespace {

// Where no row of the snapshot has the id (a gap, which the log never has).
constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

Result<std::int64_t> newestId(sqlite::Db& db) {
    auto stmt = db.Prepare("SELECT IFNULL(MAX(id), 0) FROM queries");
    if (!stmt) return fail(stmt.error());
    if (auto st = StepRow(*stmt); !st) return fail(st.error());
    return stmt->Int(0);
}

// The time of row id; nullopt when the snapshot has no such row.
Result<std::optional<std::int64_t>> timeOf(sqlite::Db& db, std::int64_t id) {
    auto stmt = db.Prepare("SELECT ts FROM queries WHERE id = ?");
    if (!stmt) return fail(stmt.error());
    stmt->Bind(1, id);
    auto row = stmt->Step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{stmt->Int(0)};
}

}  // namespace

void TailRows::clear(std::int64_t from) {
    from_ = from;
    rows_.clear();
    clientIndex_.clear();
    byClient_.clear();
}

Status TailRows::read(sqlite::Db& db, std::int64_t from, std::int64_t to) {
    auto stmt = db.Prepare(
        "SELECT id, ts, IFNULL(client, ''), blocked FROM queries WHERE id > ? AND id <= ? "
        "ORDER BY id");
    if (!stmt) return fail(stmt.error());
    stmt->Bind(1, from).Bind(2, to);
    while (true) {
        auto row = stmt->Step();
        if (!row) return fail(row.error());
        if (!*row) return {};
        const std::int64_t id = stmt->Int(0);
        while (from_ + static_cast<std::int64_t>(rows_.size()) + 1 < id)
            rows_.push_back({-1, kNoRow, false});
        const auto [at, added] = clientIndex_.try_emplace(
            std::string(stmt->TextView(2)), static_cast<std::uint32_t>(byClient_.size()));
        if (added) byClient_.emplace_back();
        byClient_[at->second].push_back(id);
        rows_.push_back({stmt->Int(1), at->second, stmt->Int(3) == 1});
    }
}

Status TailRows::Find(sqlite::Db& db, std::int64_t folded, const std::vector<std::string>& clients,
                      std::optional<bool> blocked, std::vector<std::int64_t>& out) {
    auto newest = newestId(db);
    if (!newest) return fail(newest.error());
    if (*newest <= folded) return {};
    const std::size_t first = out.size();
    std::lock_guard lock(mu_);
    // A fold since the list began: its rows are in the row lists now.
    if (folded > from_) clear(folded);
    auto upTo = [&] { return from_ + static_cast<std::int64_t>(rows_.size()); };
    // The rows the list shares with this snapshot must be the snapshot's: a
    // log emptied by pruning starts its ids over, giving them to later rows.
    if (const std::int64_t shared = std::min(*newest, upTo()); shared > from_) {
        auto ts = timeOf(db, shared);
        if (!ts) return fail(ts.error());
        if (*ts != rows_[static_cast<std::size_t>(shared - from_ - 1)].ts) clear(folded);
    }
    if (*newest > upTo()) {
        if (auto st = read(db, upTo(), *newest); !st) {
            clear(folded);  // half read: begin afresh next time
            return st;
        }
    }
    for (const auto& c : clients) {
        auto at = clientIndex_.find(c);
        if (at == clientIndex_.end()) continue;
        for (auto id : byClient_[at->second]) {
            if (id > *newest) break;
            if (!blocked || rows_[static_cast<std::size_t>(id - from_ - 1)].blocked == *blocked)
                out.push_back(id);
        }
    }
    // A snapshot older than the list's start (taken before the last fold)
    // reads the rows before it itself.
    if (folded < from_) {
        std::string in;
        for (std::size_t i = 0; i < clients.size(); ++i) in += i == 0 ? "?" : ",?";
        auto stmt = db.Prepare(
            fmt::format("SELECT id FROM queries WHERE id > ? AND id <= ? AND client IN ({}){}", in,
                        blocked ? fmt::format(" AND blocked = {}", *blocked ? 1 : 0) : ""));
        if (!stmt) return fail(stmt.error());
        stmt->Bind(1, folded).Bind(2, std::min(from_, *newest));
        for (std::size_t i = 0; i < clients.size(); ++i)
            stmt->BindView(static_cast<int>(i + 3), clients[i]);
        while (true) {
            auto row = stmt->Step();
            if (!row) return fail(row.error());
            if (!*row) break;
            out.push_back(stmt->Int(0));
        }
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), std::greater<>());
    // An address named twice counts its rows once, as `client IN` does.
    out.erase(std::unique(out.begin() + static_cast<std::ptrdiff_t>(first), out.end()), out.end());
    return {};
}

}  // namespace wardlet::store
