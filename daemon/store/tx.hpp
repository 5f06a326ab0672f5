#pragma once

// The writer connection and the transaction object that holds it.
//
// Every write of the process runs on one SQLite connection guarded by one
// (non-recursive) mutex. A Tx holds that mutex from Begin until Commit or
// until it is dropped (which rolls back), and every statement of the
// transaction goes through the Tx. Code holding a Tx must not call another
// Store operation that takes the writer: the lock would wait for itself. Such
// a call is detected and fails with an error instead of deadlocking.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/result.hpp"
#include "store/gate.hpp"
#include "store/sqlite.hpp"

namespace wardlet::store {

// A mutex handed over in arrival order. A plain mutex lets the thread that
// just released it take it straight back, so a loop of short transactions
// (pruning in chunks) could keep a waiting batch of the query log out for
// seconds.
class FairMutex {
public:
    void lock() {
        std::unique_lock l(mu_);
        const std::uint64_t ticket = next_++;
        turn_.wait(l, [&] { return serving_ == ticket; });
    }
    void unlock() {
        {
            std::lock_guard l(mu_);
            ++serving_;
        }
        turn_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0, serving_ = 0;
};

// The writer connection with its lock.
class Writer {
public:
    // Exclusive use of the connection while alive.
    class Lock {
    public:
        Lock() = default;
        Lock(Lock&& o) noexcept
            : w_(std::exchange(o.w_, nullptr)), lock_(std::move(o.lock_)) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (w_ != nullptr) w_->owner_.store(std::thread::id(), std::memory_order_relaxed);
        }
        sqlite::Db& db() const { return w_->db_; }
        // A statement prepared once per connection and kept for reuse; the
        // caller resets it after use.
        Result<sqlite::Stmt*> Cached(std::string_view sql) const { return w_->cached(sql); }

    private:
        friend class Writer;
        explicit Lock(Writer* w) : w_(w), lock_(w->mu_) {
            w_->owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
        Writer* w_ = nullptr;
        std::unique_lock<FairMutex> lock_;
    };

    explicit Writer(sqlite::Db db) : db_(std::move(db)) {}

    // Fails when this thread already holds the writer (a transaction in
    // progress on this thread).
    Result<Lock> Acquire();

    // Closes the connection; only once nothing can hold it any more.
    Status Close();

private:
    Result<sqlite::Stmt*> cached(std::string_view sql);

    FairMutex mu_;
    std::atomic<std::thread::id> owner_{};
    sqlite::Db db_;
    std::unordered_map<std::string, sqlite::Stmt> statements_;  // under mu_
};

class Tx {
public:
    Tx(Tx&&) noexcept = default;
    Tx& operator=(Tx&&) = delete;
    // Rolls back unless committed.
    ~Tx();

    Status Exec(std::string_view sql) { return lock_.db().Exec(sql); }
    Result<sqlite::Stmt> Prepare(std::string_view sql) { return lock_.db().Prepare(sql); }
    Result<sqlite::Stmt*> Cached(std::string_view sql) { return lock_.Cached(sql); }
    std::int64_t LastInsertRowid() const { return lock_.db().LastInsertRowid(); }
    int Changes() const { return lock_.db().Changes(); }

    // Ends the transaction; on a failed commit it is rolled back.
    Status Commit();

private:
    friend class Store;
    Tx(Gate::Pass pass, Writer::Lock lock) : pass_(std::move(pass)), lock_(std::move(lock)) {}

    // Declared first: released last, after the lock.
    Gate::Pass pass_;
    Writer::Lock lock_;
    bool done_ = false;
};

}  // namespace wardlet::store
