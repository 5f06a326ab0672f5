#pragma once

// How Replace turns a list's new domain set into the fewest writes: one
// ordered pass over the table finds the rows to delete and the domains to
// insert, and fills the next view (filter and index) on the way, so the
// commit needs no second scan to rebuild it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "store/gravity_view.hpp"
#include "store/sqlite.hpp"

namespace wardlet::store {

// Sorts domains in SQLite's BINARY order (bytes, then length) and drops the
// duplicates; the views keep pointing at the caller's texts.
void sortDomains(std::vector<std::string_view>& domains);

struct ReplacePlan {
    std::vector<std::string_view> insert;  // of the new set, not stored for the list yet
    std::vector<std::string> remove;       // stored for the list, not in the new set
};

// Compares the table with the sorted new set of listID. When next is not
// null, every row that the table will hold afterwards (other lists' and the
// new set) is added to it, in the table's order.
Result<ReplacePlan> planReplace(sqlite::Db& db, std::int64_t listID,
                                std::span<const std::string_view> sorted, GravityViewBuilder* next);

// The list id in column col of a gravity row, or none when the stored value
// is not an integer (no lookup by id can match it then).
std::optional<std::int64_t> gravityListID(const sqlite::Stmt& row, int col);

// Inserts (domain, listID) rows, many per statement.
Status insertDomains(sqlite::Db& db, std::int64_t listID, std::span<const std::string_view> domains);
// Deletes (domain, listID) rows, many per statement.
Status deleteDomains(sqlite::Db& db, std::int64_t listID, std::span<const std::string> domains);

}  // namespace wardlet::store
