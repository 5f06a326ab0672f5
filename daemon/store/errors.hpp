#pragma once

// The store's own error values. Callers compare with IsNotFound / ==; the
// control API maps them to 404, 400 and 403, anything else to 500.

#include "base/result.hpp"
#include "store/sqlite.hpp"

namespace wardlet::store {

// A single-row read that finds no row; every "no such client/list/rule" too.
inline const Error ErrNotFound{"not found"};
// A client id given where one must exist.
inline const Error ErrUnknownClient{"unknown client"};
// A client tried to change a rule that applies to everyone.
inline const Error ErrGlobalRule{"this rule applies to everyone; only an admin can change it"};
// Any call after Close.
inline const Error ErrClosed{"store is closed"};

inline bool IsNotFound(const Error& e) { return e == ErrNotFound; }

// Steps a statement that must yield one row: ErrNotFound when it yields none.
inline Status StepRow(sqlite::Stmt& stmt) {
    auto row = stmt.Step();
    if (!row) return fail(row.error());
    if (!*row) return fail(ErrNotFound);
    return {};
}

}  // namespace wardlet::store
