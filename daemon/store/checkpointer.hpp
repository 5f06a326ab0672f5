#pragma once

// Copies the write-ahead log back into the database file on a thread of its
// own. SQLite's automatic checkpoint runs inside the commit that crosses its
// threshold, so a writer commit (and every batch of the query log waiting
// behind it) would now and then take as long as copying a thousand pages.
// The writer's commit hook only wakes this thread instead; a passive
// checkpoint never waits for, and never blocks, the writer or the readers.
// The log file is only reused from its start once every frame is copied back
// when a write begins, which a checkpoint racing a busy writer never sees:
// so after the unlocked passes a last one holds the writer for the frames
// written meanwhile.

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
    // default, as each round ends with a short pass that holds the writer.
    static constexpr int kPages = 4000;
    // SQLite's own threshold, given back to the writer at the end.
    static constexpr int kWriterPages = 1000;

    // Frames few enough to copy while holding the writer.
    static constexpr int kLockedFrames = 512;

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
    // One passive checkpoint; false on a failure. left: frames not copied back.
    bool pass(int& left);

    sqlite::Db db_;  // used by the thread alone
    Writer& writer_;
    std::mutex mu_;
    std::condition_variable_any due_;
    bool pending_ = false;  // under mu_
    std::jthread thread_;   // last: stopped and joined first
};

}  // namespace wardlet::store
