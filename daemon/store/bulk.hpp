#pragma once

// One statement over many rows. A statement per row spends most of its time in
// SQLite's statement machinery rather than in the table, so rows go in
// kRowsPerStatement at a time (the rest one by one), through statements the
// writer prepares once and keeps.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "store/tx.hpp"

namespace wardlet::store {

inline constexpr std::size_t kRowsPerStatement = 64;

// head is the statement up to and including VALUES (or an IN list's opening
// parenthesis), tuple the placeholders of one row ("(?,?,?)"), tail what
// follows the list of values (an ON CONFLICT clause, a RETURNING clause, the
// IN list's closing parenthesis, or empty). bind(stmt, param, i) binds
// the values of row i from parameter number param on; onRow(stmt) is called
// for each row the statements give back.
template <class Bind, class OnRow>
Status bulkStatement(Tx& tx, std::string_view head, std::string_view tuple, std::string_view tail,
                    std::size_t rows, Bind&& bind, OnRow&& onRow) {
    auto sql = [&](std::size_t n) {
        std::string s(head);
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) s += ',';
            s += tuple;
        }
        s += ' ';
        s += tail;
        return s;
    };
    const int width = static_cast<int>(std::count(tuple.begin(), tuple.end(), '?'));
    std::string many, one;
    for (std::size_t i = 0; i < rows;) {
        const std::size_t n = rows - i >= kRowsPerStatement ? kRowsPerStatement : 1;
        std::string& text = n == 1 ? one : many;
        if (text.empty()) text = sql(n);
        auto stmt = tx.Cached(text);
        if (!stmt) return fail(stmt.error());
        for (std::size_t j = 0; j < n; ++j) bind(**stmt, 1 + static_cast<int>(j) * width, i + j);
        while (true) {
            auto row = (*stmt)->Step();
            if (!row) {
                (*stmt)->Reset();
                return fail(row.error());
            }
            if (!*row) break;
            onRow(**stmt);
        }
        (*stmt)->Reset();
        i += n;
    }
    return {};
}

// bulkStatement for statements that give back no rows.
template <class Bind>
Status bulkInsert(Tx& tx, std::string_view head, std::string_view tuple, std::string_view tail,
                  std::size_t rows, Bind&& bind) {
    return bulkStatement(tx, head, tuple, tail, rows, std::forward<Bind>(bind), [](sqlite::Stmt&) {});
}

}  // namespace wardlet::store
