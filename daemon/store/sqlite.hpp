#pragma once

// A thin RAII layer over SQLite's C API. Every call returns a Result; nothing
// throws. One Db is one connection and is not safe for concurrent use: callers
// serialise access (the store's writer lock, its reader pool).

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace wardlet::store::sqlite {

class Stmt;
struct KeptStatements;

class Db {
public:
    Db() = default;
    ~Db();
    Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)), kept_(std::move(other.kept_)) {}
    Db& operator=(Db&& other) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Opens path (a plain file path) with flags, then runs each PRAGMA statement
    // ("PRAGMA journal_mode=WAL") on the new connection.
    static Result<Db> Open(const std::string& path, int flags,
                           const std::vector<std::string>& pragmas = {});

    // Closes the connection now and reports SQLite's close error.
    Status Close();

    // Runs one or more statements without results.
    Status Exec(std::string_view sql);
    Result<Stmt> Prepare(std::string_view sql);

    // From now on keeps the statements of up to max texts once dropped
    // (reset, bindings cleared), and Prepare hands out a kept one of the
    // same text: for connections that run the same few statements all the
    // time (the readers), where preparing them showed in profiles.
    void KeepStatements(std::size_t max);

    // Frees the pages of the page cache that no statement holds.
    void ReleaseMemory() { sqlite3_db_release_memory(db_); }

    std::int64_t LastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }
    int Changes() const { return sqlite3_changes(db_); }
    sqlite3* raw() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

    // "message (code)" of the last failure on this connection.
    Error LastError() const;

private:
    explicit Db(sqlite3* db) : db_(db) {}
    // Finalizes the kept statements; Stmts still out finalize their own.
    void dropKept();
    sqlite3* db_ = nullptr;
    std::shared_ptr<KeptStatements> kept_;
};

// True when e says the file is no database or a damaged one (SQLite's
// SQLITE_NOTADB and SQLITE_CORRUPT with their extended codes), as opposed to
// a file that cannot be reached or written.
bool IsDamage(const Error& e);

// A prepared statement with positional parameters (1-based) and column
// accessors (0-based).
class Stmt {
public:
    Stmt() = default;
    ~Stmt();
    Stmt(Stmt&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)),
          db_(std::exchange(other.db_, nullptr)),
          kept_(std::move(other.kept_)),
          slot_(std::exchange(other.slot_, nullptr)),
          bindError_(std::move(other.bindError_)) {}
    Stmt& operator=(Stmt&& other) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Bind(int index, std::int64_t v);
    Stmt& Bind(int index, int v) { return Bind(index, static_cast<std::int64_t>(v)); }
    Stmt& Bind(int index, bool v) { return Bind(index, static_cast<std::int64_t>(v ? 1 : 0)); }
    Stmt& Bind(int index, double v);
    Stmt& Bind(int index, std::string_view v);
    Stmt& Bind(int index, const char* v) { return Bind(index, std::string_view(v)); }
    Stmt& Bind(int index, const std::string& v) { return Bind(index, std::string_view(v)); }
    Stmt& BindNull(int index);
    // Binds text without copying it: v must stay valid until the statement is
    // stepped to its end and reset.
    Stmt& BindView(int index, std::string_view v);
    // Binds bytes as a BLOB without copying them, valid as for BindView.
    Stmt& BindBlobView(int index, std::span<const std::byte> v);

    // Binds every argument in order from parameter 1.
    template <class... Args>
    Stmt& BindAll(const Args&... args) {
        int i = 0;
        (Bind(++i, args), ...);
        return *this;
    }

    // True when a row is ready, false when the statement is done.
    Result<bool> Step();
    // Steps to completion, for statements without rows.
    Status Run();
    // Rewinds and clears bindings for reuse.
    void Reset();

    std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    double Real(int col) const { return sqlite3_column_double(stmt_, col); }
    std::string Text(int col) const;
    // The text without a copy; valid until the next Step, Reset or column call.
    std::string_view TextView(int col) const;
    // A BLOB's bytes without a copy; valid as for TextView.
    std::span<const std::byte> BlobView(int col) const;
    bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    // SQLITE_INTEGER, SQLITE_TEXT, ...: the value's storage class.
    int Type(int col) const { return sqlite3_column_type(stmt_, col); }
    int Columns() const { return sqlite3_column_count(stmt_); }

private:
    friend class Db;
    Stmt(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    // Finalizes the statement, or gives it back to its slot of kept_.
    void release();
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    std::shared_ptr<KeptStatements> kept_;
    sqlite3_stmt** slot_ = nullptr;  // where it is kept between uses
    // The first bind failure, reported by the next Step.
    std::optional<Error> bindError_;
};

}  // namespace wardlet::store::sqlite
