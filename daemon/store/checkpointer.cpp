#include "store/checkpointer.hpp"

#include "base/log.hpp"
#include "base/thread_role.hpp"
#include "store/schema.hpp"

namespace wardlet::store {

Result<std::unique_ptr<Checkpointer>> Checkpointer::Start(const std::string& path, Writer& writer, Probe probe) {
    // A read-only connection is enough: a checkpoint changes no content.
    auto db = sqlite::Db::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, readerPragmas());
    if (!db) return fail(db.error());
    std::unique_ptr<Checkpointer> c(new Checkpointer(std::move(*db), writer, std::move(probe)));
    auto lock = writer.Acquire();
    if (!lock) return fail(lock.error());
    // Replaces the automatic checkpoint of the writer.
    sqlite3_wal_hook(lock->db().raw(), &Checkpointer::onCommit, c.get());
    c->thread_ = base::startBackgroundThread("wal-checkpoint", [p = c.get()](std::stop_token stop) { p->run(stop); });
    return c;
}

Checkpointer::~Checkpointer() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    if (auto lock = writer_.Acquire()) sqlite3_wal_autocheckpoint(lock->db().raw(), kWriterPages);
}

int Checkpointer::onCommit(void* self, sqlite3*, const char*, int pages) {
    if (pages >= kPages) {
        auto* c = static_cast<Checkpointer*>(self);
        {
            std::lock_guard lock(c->mu_);
            c->pending_ = true;
        }
        c->due_.notify_one();
    }
    return SQLITE_OK;
}

void Checkpointer::run(std::stop_token stop) {
    while (true) {
        {
            std::unique_lock lock(mu_);
            if (!due_.wait(lock, stop, [&] { return pending_; })) return;
        }
        round();
    }
}

void Checkpointer::round() {
    // A pass reports frames against the log as it found it, so frames left
    // mean the log is not copied whole: no write can start it afresh, and
    // the next pass may start at once.
    int left = 0;
    bool ok = true;
    for (int i = 0; i < kPasses && ok; ++i) {
        ok = pass(Step::kPass, left);
        if (left <= kLockedFrames) break;
    }
    // Acquire fails only on a thread inside a transaction, which this one
    // never is.
    auto lock = writer_.Acquire();
    if (lock && ok) (void)pass(Step::kLockedPass, left);
    // Cleared while the writer is held: only a commit after this pass,
    // which has copied the log whole, calls for the next round.
    std::lock_guard guard(mu_);
    pending_ = false;
}

bool Checkpointer::pass(Step step, int& left) {
    if (probe_) probe_(step);
    int frames = 0, copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(db_.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    // Busy means another process's checkpoint is running: the next commit
    // asks again.
    if (rc != SQLITE_OK) {
        if (rc != SQLITE_BUSY) base::logf("store: checkpoint: {}", db_.LastError().message());
        return false;
    }
    left = frames - copied;
    return true;
}

}  // namespace wardlet::store
