#pragma once

// Copies the write-ahead log back into the database file on a thread of its
// own. SQLite's automatic checkpoint runs inside the commit that crosses its
// threshold, so the writer's commit (the caller waiting for it) would now and
// then take as long as copying a thousand pages back. The writer's commit
// hook only wakes this thread instead. A round copies most of the log beside
// the writer, then holds the writer for a short pass over what it wrote
// meanwhile, so the next write starts the log afresh and a busy writer's log
// stays short.
//
// SQLite up to 3.51.2 (Debian's 3.40 among them) has a race between a
// checkpoint that starts and a write on another connection that starts the
// log afresh: a later checkpoint can then skip frames of a committed
// transaction, so the file no longer holds what was committed ("database disk
// image is malformed", an index that disagrees with its table). Only a write
// that finds the log copied whole starts it afresh, so no pass here starts
// beside a write while the log may be copied whole: a round starts only on a
// commit that came after the last round ended, and within a round an unlocked
// pass follows only one that left frames behind.

#include <condition_variable>
#include <functional>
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
    // Log size, in pages, that calls for a round: four times SQLite's
    // default, as each round ends with a pass that holds the writer.
    static constexpr int kPages = 4000;
    // SQLite's own threshold, given back to the writer at the end.
    static constexpr int kWriterPages = 1000;
    // Frames few enough to copy while holding the writer.
    static constexpr int kLockedFrames = 512;
    // Unlocked passes at most per round, while readers hold frames back.
    static constexpr int kPasses = 3;

    enum class Step { kPass, kLockedPass };
    // Told, on the checkpoint thread, before each pass starts.
    using Probe = std::function<void(Step)>;

    // Opens its own connection to path and takes over the checkpoints of
    // writer.
    static Result<std::unique_ptr<Checkpointer>> Start(const std::string& path, Writer& writer, Probe probe = {});

    // Joins the thread and gives the checkpoints back to the writer.
    ~Checkpointer();

    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

private:
    Checkpointer(sqlite::Db db, Writer& writer, Probe probe)
        : db_(std::move(db)), writer_(writer), probe_(std::move(probe)) {}
    static int onCommit(void* self, sqlite3* db, const char* name, int pages);
    void run(std::stop_token stop);
    void round();
    // One passive checkpoint; false on a failure. left: frames not copied.
    bool pass(Step step, int& left);

    sqlite::Db db_;  // used by the thread alone
    Writer& writer_;
    Probe probe_;
    std::mutex mu_;
    std::condition_variable_any due_;
    bool pending_ = false;  // under mu_
    std::jthread thread_;   // last: stopped and joined first
};

}  // namespace wardlet::store
