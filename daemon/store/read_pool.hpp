#pragma once

// The read-only connections: up to a fixed number, opened on demand with the
// reader PRAGMAs (query_only on), each used by one caller at a time and
// keeping its prepared statements between callers.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "store/sqlite.hpp"

namespace wardlet::store {

class ReadPool {
public:
    // Statement texts each connection keeps prepared.
    static constexpr std::size_t kKeptStatements = 128;

    // A connection borrowed from the pool; returned when dropped.
    class Conn {
    public:
        Conn(Conn&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)), db_(std::move(o.db_)) {}
        Conn& operator=(Conn&&) = delete;
        ~Conn() {
            if (pool_ != nullptr) pool_->giveBack(std::move(db_));
        }
        sqlite::Db& db() { return db_; }

    private:
        friend class ReadPool;
        Conn(ReadPool* pool, sqlite::Db db) : pool_(pool), db_(std::move(db)) {}
        ReadPool* pool_;
        sqlite::Db db_;
    };

    // Opens the first connection at once, so a bad file fails here.
    static Result<std::unique_ptr<ReadPool>> Open(std::string path, std::size_t max);

    // Waits while every connection is in use.
    Result<Conn> Acquire();

    // Called once a tick (a second in the daemon): frees the cached pages of
    // each connection that has now stayed idle for idleTicks ticks in a row,
    // once. They are kept for speed only, and a busy pool hands out its last
    // returned connection again long before; the ones below it go quiet.
    void ReleaseIdle(int idleTicks);

    // Closes every connection; callers have returned theirs.
    Status Close();

private:
    ReadPool(std::string path, std::size_t max) : path_(std::move(path)), max_(max) {}
    Result<sqlite::Db> openOne() const;
    void giveBack(sqlite::Db db);

    struct Idle {
        sqlite::Db db;
        int ticks = 0;  // idle for that many ticks of ReleaseIdle
    };

    const std::string path_;
    const std::size_t max_;
    std::mutex mu_;
    std::condition_variable freed_;
    std::vector<Idle> idle_;  // the last returned at the back, handed out first
    std::size_t open_ = 0;  // idle plus borrowed
};

}  // namespace wardlet::store
