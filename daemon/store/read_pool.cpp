/*
 * Lends SQLite connections on one database to concurrent readers, opening them on demand up to
 * max_. Acquire takes an idle connection, else opens one if there is room, else waits for giveBack
 * or a failed open to signal. mu_ guards idle_ and open_, and open_ counts lent connections as
 * well as idle ones.
 */
#include "store/read_pool.hpp"

#include <memory>

#include "store/schema.hpp"

namespace wardlet::store {

Result<std::unique_ptr<ReadPool>> ReadPool::Open(std::string path, std::size_t max) {
    std::unique_ptr<ReadPool> pool(new ReadPool(std::move(path), max));
    // Opening one connection now reports a database that cannot be opened here, not at the first
    // Acquire.
    auto first = pool->openOne();
    if (!first) return fail(first.error());
    pool->idle_.push_back({.db = std::move(*first)});
    pool->open_ = 1;
    return pool;
}

Result<sqlite::Db> ReadPool::openOne() const {
    auto db = sqlite::Db::Open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, readerPragmas());
    // Readers run the reports' few statements over and over.
    if (db) db->KeepStatements(kKeptStatements);
    return db;
}

Result<ReadPool::Conn> ReadPool::Acquire() {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return !idle_.empty() || open_ < max_; });
    if (!idle_.empty()) {
        // Reusing the last one returned lets the others stay idle long enough for ReleaseIdle.
        sqlite::Db db = std::move(idle_.back().db);
        idle_.pop_back();
        return Conn(this, std::move(db));
    }
    // The place is reserved before unlocking, so max_ holds while the open runs without the lock.
    ++open_;
    lock.unlock();
    auto db = openOne();
    if (!db) {
        std::lock_guard relock(mu_);
        --open_;
        freed_.notify_one();
        return fail(db.error());
    }
    return Conn(this, std::move(*db));
}

void ReadPool::giveBack(sqlite::Db db) {
    std::lock_guard lock(mu_);
    idle_.push_back({.db = std::move(db)});
    freed_.notify_one();
}

void ReadPool::ReleaseIdle(int idleTicks) {
    std::lock_guard lock(mu_);
    for (Idle& c : idle_) {
        // The count stops at idleTicks, so memory is released once per idle spell.
        if (c.ticks < idleTicks && ++c.ticks == idleTicks) c.db.ReleaseMemory();
    }
}

Status ReadPool::Close() {
    std::lock_guard lock(mu_);
    Status result;
    for (auto& c : idle_) {
        // The first error is kept, and the remaining connections are still closed.
        if (auto st = c.db.Close(); !st && result) result = st;
    }
    idle_.clear();
    open_ = 0;
    return result;
}

}  // namespace wardlet::store
