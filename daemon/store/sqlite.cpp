/*
 * Wraps SQLite connections and statements in movable owners that turn result codes into Error
 * values. Prepare can lend out a statement kept from an earlier use, and the Stmt gives it back
 * when it is released. Both sides share the KeptStatements record, so a Stmt that outlives its Db
 * still knows whether it may return its statement or has to finalize it. Bind calls store their
 * first failure, and Step reports it.
 */
#include "store/sqlite.hpp"

#include <fmt/format.h>

#include <charconv>
#include <functional>
#include <string>
#include <unordered_map>

namespace wardlet::store::sqlite {
namespace {

// IsDamage reads the code back from the end of this text, so the "(code)" suffix has to stay last.
Error errorOf(sqlite3* db, int code) {
    const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return Error(fmt::format("{} ({})", msg != nullptr ? msg : "unknown error", code));
}

// Memory statistics nobody reads cost a process-wide mutex on every
// allocation, which readers on several threads then queue on. Set before
// the library's first use; later it has no effect.
void configureOnce() {
    // A static initializer runs once even when several threads open connections together.
    static const bool done = [] {
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)done;
}

}  // namespace

// The kept statements of one connection by their text; a slot is empty while
// its statement is out. Slots stay where they are until the connection goes.
struct KeptStatements {
    // Together with equal_to<> this allows a lookup by string_view without building a std::string.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::size_t max = 0;
    // Cleared when the connection drops its statements; a Stmt that is still out then finalizes
    // its own.
    bool open = true;
    // References to unordered_map elements survive rehashing and nothing is erased, so a Stmt can
    // hold a pointer to its slot.
    std::unordered_map<std::string, sqlite3_stmt*, Hash, std::equal_to<>> slots;
};

bool IsDamage(const Error& e) {
    // Our messages end in "(code)"; context is only ever put in front.
    std::string_view m = e.message();
    if (!m.ends_with(')')) return false;
    const auto open = m.rfind('(');
    if (open == std::string_view::npos) return false;
    int code = 0;
    const auto digits = m.substr(open + 1, m.size() - open - 2);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    // The whole text between the brackets has to be a number, so a message that merely ends in a
    // bracketed word is not taken for a code.
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    // Extended codes keep the primary code in the low byte: 267 & 0xff is 11, SQLITE_CORRUPT.
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

Db::~Db() {
    dropKept();
    // close_v2 accepts statements that are still out and frees the connection once the last of
    // them is finalized.
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

Db& Db::operator=(Db&& other) noexcept {
    if (this != &other) {
        dropKept();
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        kept_ = std::move(other.kept_);
    }
    return *this;
}

void Db::dropKept() {
    if (!kept_) return;
    kept_->open = false;
    // Slots of statements that are out are null, and finalizing null does nothing.
    for (auto& [text, stmt] : kept_->slots) sqlite3_finalize(std::exchange(stmt, nullptr));
    kept_.reset();
}

void Db::KeepStatements(std::size_t max) {
    if (!kept_) kept_ = std::make_shared<KeptStatements>();
    // The limit applies to new slots only; lowering it evicts nothing.
    kept_->max = max;
}

Result<Db> Db::Open(const std::string& path, int flags, const std::vector<std::string>& pragmas) {
    configureOnce();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Db db(raw);  // closes on every way out
    // SQLite usually hands back a handle even when opening fails, and the detailed message is read
    // from it before db closes it.
    if (rc != SQLITE_OK) return fail(errorOf(raw, rc));
    sqlite3_extended_result_codes(raw, 1);
    for (const auto& pragma : pragmas) {
        if (auto st = db.Exec(pragma); !st) return fail(Error::wrap(pragma, st.error()));
    }
    return db;
}

Status Db::Close() {
    dropKept();
    if (db_ == nullptr) return {};
    int rc = sqlite3_close_v2(std::exchange(db_, nullptr));
    if (rc != SQLITE_OK) return fail(errorOf(nullptr, rc));
    return {};
}

Status Db::Exec(std::string_view sql) {
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    // Execution stops at the first failing statement; earlier ones keep their effect unless sql
    // opened a transaction.
    if (rc != SQLITE_OK) {
        std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        return fail(fmt::format("{} ({})", msg, rc));
    }
    return {};
}

Result<Stmt> Db::Prepare(std::string_view sql) {
    sqlite3_stmt** slot = nullptr;
    if (kept_) {
        if (auto it = kept_->slots.find(sql); it != kept_->slots.end()) slot = &it->second;
    }
    // Taking the statement empties its slot. If the same text is prepared again meanwhile, the
    // slot is found empty, so a second statement is compiled and both point to that slot.
    sqlite3_stmt* stmt = slot != nullptr ? std::exchange(*slot, nullptr) : nullptr;
    if (stmt == nullptr) {
        int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
        if (rc != SQLITE_OK) return fail(errorOf(db_, rc));
        if (kept_ && slot == nullptr && kept_->slots.size() < kept_->max)
            slot = &kept_->slots.emplace(std::string(sql), nullptr).first->second;
    }
    Stmt out(stmt, db_);
    if (slot != nullptr) {
        out.kept_ = kept_;
        out.slot_ = slot;
    }
    return out;
}

Error Db::LastError() const { return errorOf(db_, sqlite3_extended_errcode(db_)); }

Stmt::~Stmt() { release(); }

Stmt& Stmt::operator=(Stmt&& other) noexcept {
    if (this != &other) {
        release();
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = std::exchange(other.db_, nullptr);
        kept_ = std::move(other.kept_);
        slot_ = std::exchange(other.slot_, nullptr);
        bindError_ = std::move(other.bindError_);
    }
    return *this;
}

void Stmt::release() {
    if (stmt_ == nullptr) return;
    // A kept statement is reset at once: one left mid-way would hold its
    // read snapshot (and the log's checkpoints) until its next use.
    if (kept_ && kept_->open && *slot_ == nullptr) {
        // Clearing the bindings also drops pointers from BindView to memory that may soon be gone.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        *slot_ = std::exchange(stmt_, nullptr);
    } else {
        // Reached without a slot, after the connection dropped its statements, or when another
        // statement with the same text has already refilled the slot.
        sqlite3_finalize(std::exchange(stmt_, nullptr));
    }
    kept_.reset();
    slot_ = nullptr;
}

namespace {

// Only the first failure is kept, which lets Bind calls be chained without checks in between.
void noteBind(std::optional<Error>& slot, sqlite3* db, int rc) {
    if (rc != SQLITE_OK && !slot) slot = errorOf(db, rc);
}

}  // namespace

Stmt& Stmt::Bind(int index, std::int64_t v) {
    noteBind(bindError_, db_, sqlite3_bind_int64(stmt_, index, v));
    return *this;
}

Stmt& Stmt::Bind(int index, double v) {
    noteBind(bindError_, db_, sqlite3_bind_double(stmt_, index, v));
    return *this;
}

// SQLite copies the bytes, so v may go away after the call. A view with a null data pointer binds
// NULL, not empty text.
Stmt& Stmt::Bind(int index, std::string_view v) {
    noteBind(bindError_, db_,
             sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

// Nothing is copied: the bytes must stay alive and unchanged until the parameter is bound again or
// cleared.
Stmt& Stmt::BindView(int index, std::string_view v) {
    noteBind(bindError_, db_,
             sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8));
    return *this;
}

Stmt& Stmt::BindBlobView(int index, std::span<const std::byte> v) {
    noteBind(bindError_, db_, sqlite3_bind_blob64(stmt_, index, v.data(), v.size(), SQLITE_STATIC));
    return *this;
}

Stmt& Stmt::BindNull(int index) {
    noteBind(bindError_, db_, sqlite3_bind_null(stmt_, index));
    return *this;
}

Result<bool> Stmt::Step() {
    if (bindError_) return fail(*bindError_);
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(errorOf(db_, rc));
}

// Steps to the end and discards any rows.
Status Stmt::Run() {
    while (true) {
        auto row = Step();
        if (!row) return fail(row.error());
        if (!*row) return {};
    }
}

void Stmt::Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    // Without this, one failed bind would make every later Step fail.
    bindError_.reset();
}

// The view points into SQLite's memory and ends with the next Step, Reset or release. NULL and
// empty text both come back empty.
std::string_view Stmt::TextView(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (p == nullptr) return {};
    // The length is asked for after the text, since converting the value to text can change it.
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string Stmt::Text(int col) const { return std::string(TextView(col)); }

std::span<const std::byte> Stmt::BlobView(int col) const {
    const auto* p = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, col));
    if (p == nullptr) return {};
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

}  // namespace wardlet::store::sqlite
