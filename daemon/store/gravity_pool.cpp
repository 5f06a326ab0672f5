#include "store/gravity_pool.hpp"

#include "store/gravity.hpp"

namespace wardlet::store {
namespace {

// "SELECT 1 FROM gravity WHERE domain IN (?,?) [AND list_id IN (?,?)] LIMIT 1"
std::string lookupSQL(std::size_t names, std::size_t listIDs) {
    auto placeholders = [](std::string& sql, std::size_t n) {
        sql += '?';
        for (std::size_t i = 1; i < n; ++i) sql += ",?";
        sql += ')';
    };
    std::string sql = "SELECT 1 FROM gravity WHERE domain IN (";
    placeholders(sql, names);
    if (listIDs > 0) {
        sql += " AND list_id IN (";
        placeholders(sql, listIDs);
    }
    sql += " LIMIT 1";
    return sql;
}

}  // namespace

Result<bool> GravityConn::Ask(std::span<const std::string_view> names,
                              std::span<const std::int64_t> listIDs) {
    auto key = std::make_pair(names.size(), listIDs.size());
    auto it = lookups_.find(key);
    if (it == lookups_.end()) {
        auto stmt = db_.Prepare(lookupSQL(names.size(), listIDs.size()));
        if (!stmt) return fail(stmt.error());
        it = lookups_.emplace(key, std::move(*stmt)).first;
    }
    sqlite::Stmt& stmt = it->second;
    int index = 0;
    for (auto name : names) stmt.Bind(++index, name);
    for (auto id : listIDs) stmt.Bind(++index, id);
    auto row = stmt.Step();
    stmt.Reset();
    if (!row) {
        // A statement that failed (a vanished table, say) is prepared afresh
        // next time rather than kept in an unknown state.
        lookups_.erase(it);
        return fail(row.error());
    }
    return *row;
}

Result<GravityPool::Lease> GravityPool::Acquire() {
    {
        std::unique_lock lock(mu_);
        returned_.wait(lock, [this] { return closed_ || !idle_.empty() || open_ < limit_; });
        if (closed_) return fail(ErrGravityClosed());
        ++leased_;
        if (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            return Lease(this, std::move(conn));
        }
        ++open_;
    }
    // Opening runs the PRAGMAs, so it happens outside the lock.
    auto db = sqlite::Db::Open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, pragmas_);
    if (!db) {
        release(nullptr);
        return fail(db.error());
    }
    return Lease(this, std::make_unique<GravityConn>(std::move(*db)));
}

void GravityPool::release(std::unique_ptr<GravityConn> conn) {
    std::unique_ptr<GravityConn> drop;  // closed outside the lock
    {
        std::lock_guard lock(mu_);
        --leased_;
        if (conn == nullptr || closed_) {
            --open_;
            drop = std::move(conn);
        } else {
            idle_.push_back(std::move(conn));
        }
        // Under the lock: once Close sees the count at zero the pool may go.
        returned_.notify_all();
    }
}

void GravityPool::Close() {
    std::vector<std::unique_ptr<GravityConn>> drop;
    {
        std::unique_lock lock(mu_);
        closed_ = true;
        returned_.notify_all();  // wakes lookups waiting for a connection
        returned_.wait(lock, [this] { return leased_ == 0; });
        drop.swap(idle_);
    }
}

}  // namespace wardlet::store
