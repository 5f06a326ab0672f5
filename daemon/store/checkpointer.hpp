#pragma once

// Copies the write-ahead log back into the database file on a thread of its
// own. SQLite's automatic checkpoint runs inside the commit that crosses its
// threshold, so the writer's commit (the caller waiting for it) would now and
// then take as long as copying a thousand pages back. The writer's commit
// hook only wakes this thread instead, which copies while the writer is
// between transactions: it holds the writer for the pass.
//
// A checkpoint on another connection never runs beside a write. SQLite up to
// 3.51.2 (Debian's 3.40 among them) has a race between a checkpoint and a
// write on another connection that starts the log afresh: a later checkpoint
// can then skip frames of a committed transaction, so the file no longer
// holds what was committed ("database disk image is malformed", an index
// that disagrees with its table). Passes run back to back
// beside a busy writer are the very pattern that meets it. Held by the
// writer, the log also starts afresh at the next write after every pass that
// copied everything, so a busy writer's log stays short.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "store/sqlite.hpp"
#include "store/tx.hpp"

namespace wardlet::store {

class Checkpointer {
public:
    // Log size, in pages, that calls for a checkpoint: four times SQLite's
    // default, so the writer waits for a pass less often (the pass's sync of
    // the database file costs the same for few pages as for many).
    static constexpr int kPages = 4000;
    // SQLite's own threshold, given back to the writer at the end.
    static constexpr int kWriterPages = 1000;

    // Opens its own connection to path and takes over the checkpoints of
    // writer.
    static Result<std::unique_ptr<Checkpointer>> Start(const std::string& path, Writer& writer);

    // Joins the thread and gives the checkpoints back to the writer.
    ~Checkpointer();

    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

private:
    Checkpointer(sqlite::Db db, Writer& writer) : db_(std::move(db)), writer_(writer) {}
    static int onCommit(void* self, sqlite3* db, const char* name, int pages);
    void run(std::stop_token stop);
    // One passive checkpoint, holding the writer.
    void pass();

    sqlite::Db db_;  // used by the thread alone
    Writer& writer_;
    std::mutex mu_;
    std::condition_variable_any due_;
    bool pending_ = false;  // under mu_
    std::jthread thread_;   // last: stopped and joined first
};

}  // namespace wardlet::store
