#pragma once

// Small helpers over prepared statements shared by the store's operation
// files. Conn is a sqlite::Db or a Tx: both prepare statements.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "store/sqlite.hpp"

namespace wardlet::store {

// Prepares sql and binds args from parameter 1.
template <class Conn, class... Args>
Result<sqlite::Stmt> prepareBound(Conn& conn, std::string_view sql, const Args&... args) {
    auto stmt = conn.Prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->BindAll(args...);
    return stmt;
}

// Runs one statement without rows and gives the number of rows it changed.
template <class Conn, class... Args>
Result<int> runSql(Conn& conn, std::string_view sql, const Args&... args) {
    auto stmt = prepareBound(conn, sql, args...);
    if (!stmt) return fail(stmt.error());
    if (auto st = stmt->Run(); !st) return fail(st.error());
    return conn.Changes();
}

// Calls fn(stmt) for every row; the first step error ends the walk.
template <class F>
Status eachRow(sqlite::Stmt& stmt, F&& fn) {
    while (true) {
        auto row = stmt.Step();
        if (!row) return fail(row.error());
        if (!*row) return {};
        fn(stmt);
    }
}

// The clock's time in whole Unix seconds.
inline std::int64_t unixSeconds(const base::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

}  // namespace wardlet::store
