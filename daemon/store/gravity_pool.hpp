#pragma once

// The gravity database's lookup connections, for the lookups that find no
// published view (after a failed rebuild): opened on demand up to a limit,
// each keeping its prepared lookup statements by shape (number of names,
// number of list ids) for reuse. Every connection holds its own page cache,
// so the limit is what bounds their memory; a lookup beyond it waits for a
// connection to come back.
//
// Locking: mu_ guards only the idle list and the lease count; it is never
// held across a statement.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "store/sqlite.hpp"

namespace wardlet::store {

class GravityConn {
public:
    explicit GravityConn(sqlite::Db db) : db_(std::move(db)) {}

    // One question: is any of names a domain (of one of listIDs, when given)?
    Result<bool> Ask(std::span<const std::string_view> names,
                     std::span<const std::int64_t> listIDs);

    sqlite::Db& db() { return db_; }

private:
    sqlite::Db db_;
    // Declared after db_ so that the statements are finalised first.
    std::map<std::pair<std::size_t, std::size_t>, sqlite::Stmt> lookups_;
};

class GravityPool {
public:
    GravityPool(std::string path, std::vector<std::string> pragmas, std::size_t limit)
        : path_(std::move(path)), pragmas_(std::move(pragmas)), limit_(limit) {}
    ~GravityPool() { Close(); }
    GravityPool(const GravityPool&) = delete;
    GravityPool& operator=(const GravityPool&) = delete;

    // A borrowed connection, given back when the lease goes away.
    class Lease {
    public:
        Lease(GravityPool* pool, std::unique_ptr<GravityConn> conn)
            : pool_(pool), conn_(std::move(conn)) {}
        Lease(Lease&& other) noexcept
            : pool_(std::exchange(other.pool_, nullptr)), conn_(std::move(other.conn_)) {}
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            if (pool_ != nullptr) pool_->release(std::move(conn_));
        }
        GravityConn* operator->() const { return conn_.get(); }
        GravityConn& operator*() const { return *conn_; }

    private:
        GravityPool* pool_;
        std::unique_ptr<GravityConn> conn_;
    };

    // An idle connection, or a new one while fewer than the limit exist, or
    // the first one given back; fails once the pool is closed.
    Result<Lease> Acquire();

    // Waits for every lease to come back, then closes all connections; later
    // Acquire calls fail.
    void Close();

private:
    void release(std::unique_ptr<GravityConn> conn);

    const std::string path_;
    const std::vector<std::string> pragmas_;
    const std::size_t limit_;
    std::mutex mu_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<GravityConn>> idle_;
    std::size_t leased_ = 0;  // including those being opened
    std::size_t open_ = 0;    // connections that exist or are being opened
    bool closed_ = false;
};

}  // namespace wardlet::store
