#pragma once

// Copies the write-ahead log back into the database file on a thread of its
// own. SQLite's automatic checkpoint runs inside the commit that crosses its
// threshold, so a writer commit (and every batch of the query log waiting
// behind it) would now and then take as long as copying a thousand pages.
// The writer's commit hook only wakes this thread instead; a passive
// checkpoint never waits for, and never blocks, the writer or the readers.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "store/sqlite.hpp"

namespace wardlet::store {

class Checkpointer {
public:
    // Log size, in pages, that calls for a checkpoint (SQLite's own default).
    static constexpr int kPages = 1000;

    // Opens its own connection to path and takes over the checkpoints of
    // writer, which must not be in use during the call.
    static Result<std::unique_ptr<Checkpointer>> Start(const std::string& path, sqlite3* writer);

    // Gives the checkpoints back to the writer and joins the thread; the
    // writer must not be in use during the call.
    ~Checkpointer();

    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

private:
    Checkpointer(sqlite::Db db, sqlite3* writer) : db_(std::move(db)), writer_(writer) {}
    static int onCommit(void* self, sqlite3* db, const char* name, int pages);
    void run(std::stop_token stop);

    sqlite::Db db_;  // used by the thread alone
    sqlite3* const writer_;
    std::mutex mu_;
    std::condition_variable_any due_;
    bool pending_ = false;  // under mu_
    std::jthread thread_;   // last: stopped and joined first
};

}  // namespace wardlet::store
