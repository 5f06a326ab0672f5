#pragma once

// The main database's layout: connection PRAGMAs, the tables, and the
// migration of databases written by older layouts.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "store/sqlite.hpp"

namespace wardlet::store {

// The source that an earlier default list (a community hosts file) is
// rewritten to.
inline constexpr std::string_view FormerDefaultListURL =
    "https://raw.githubusercontent.com/StevenBlack/hosts/master/hosts";

// PRAGMA statements run on every new connection.
const std::vector<std::string>& writerPragmas();
const std::vector<std::string>& readerPragmas();

// True when the database has no lists table yet, i.e. it is being created.
Result<bool> isFresh(sqlite::Db& db);

// queries, idx_queries_ts, lists and settings.
Status createBaseTables(sqlite::Db& db);

// Every other table, the columns added since the first layout, the legacy
// rules table and the former default list.
Status migrate(sqlite::Db& db);

// Adds column with definition to table unless the table has it already.
Status ensureColumn(sqlite::Db& db, std::string_view table, std::string_view column,
                    std::string_view definition);

}  // namespace wardlet::store
