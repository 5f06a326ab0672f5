/*
 * Opens and closes the main database and hands out its write transactions. Open prepares the
 * directory and file modes first, then brings the schema and the aggregates up to date on the
 * writer connection, and only then starts the readers and the checkpointer. Afterwards an
 * operation passes the gate before it takes a connection, and Close shuts that gate and waits
 * before taking anything apart.
 */
#include "store/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "store/schema.hpp"

namespace wardlet::store {
namespace {

// Reads errno, so it has to be called straight after the failed system call, before another call
// can overwrite it.
Error sysError(std::string_view what, const std::filesystem::path& p) {
    return Error(fmt::format("{} {}: {}", what, p.string(), std::strerror(errno)));
}

// Creates the directory and its missing parents with 0755 (less the umask).
Status makeDataDir(const std::filesystem::path& dir) {
    std::filesystem::path prefix;
    // Walks down from the top: for /a/b it tries "/", "/a" and "/a/b". EEXIST is accepted at each
    // level, even where the name belongs to a plain file, which is why the final path is checked
    // with stat afterwards.
    for (const auto& part : dir) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return fail(sysError("mkdir", prefix));
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return fail(sysError("stat", dir));
    if (!S_ISDIR(st.st_mode)) return fail(Error(fmt::format("mkdir {}: not a directory", dir.string())));
    return {};
}

// Makes a file owner-only: new files are created 0600 whatever the umask (the
// settings hold the AI provider's key), looser existing ones are tightened.
// SQLite gives the -wal and -shm files the mode of the database file.
Status restrictFile(const std::filesystem::path& p, bool create) {
    // Without O_CREAT a missing file counts as success, since the -wal and -shm files exist only
    // at times. Call this before SQLite opens the database: closing a descriptor drops the POSIX
    // locks the process holds on that file.
    int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = ::open(p.c_str(), flags, 0600);
    if (fd < 0) {
        if (!create && errno == ENOENT) return {};
        return fail(sysError("open", p));
    }
    struct stat st {};
    Status result;
    if (::fstat(fd, &st) != 0) {
        // The error text is built before the close below, which could change errno.
        result = fail(sysError("stat", p));
    } else if ((st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0) {
        result = fail(sysError("chmod", p));
    }
    ::close(fd);
    return result;
}

// Appends to the name itself, giving "wardlet.db-wal"; the path operator / would make the suffix a
// component of its own.
std::filesystem::path withSuffix(const std::filesystem::path& p, std::string_view suffix) {
    return std::filesystem::path(p.string() + std::string(suffix));
}

}  // namespace

Store::Store(const base::Clock& clock, std::unique_ptr<Writer> writer,
             std::unique_ptr<ReadPool> readers)
    : clock_(clock), writer_(std::move(writer)), readers_(std::move(readers)) {}

// A safety net: the owner closes first and sees the outcome; then this is a no-op.
Store::~Store() { (void)Close(); }

Result<std::unique_ptr<Store>> Store::Open(const std::filesystem::path& dataDir,
                                           const base::Clock& clock) {
    if (auto st = makeDataDir(dataDir); !st) return fail(st.error());
    const auto path = dataDir / "wardlet.db";
    if (auto st = restrictFile(path, true); !st) return fail(st.error());
    for (auto suffix : {"-wal", "-shm"}) {
        if (auto st = restrictFile(withSuffix(path, suffix), false); !st) return fail(st.error());
    }

    auto db = sqlite::Db::Open(path.string(),
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                               writerPragmas());
    if (!db) return fail(db.error());
    // Has to be asked before the tables are created, because afterwards a new database would no
    // longer look new.
    auto fresh = isFresh(*db);
    if (!fresh) return fail(fresh.error());
    if (auto st = createBaseTables(*db); !st) return fail(st.error());
    if (auto st = migrate(*db); !st) return fail(st.error());
    // Seeded once, at creation: a user who removed every list keeps none.
    if (*fresh) {
        if (auto ins = db->Prepare("INSERT OR IGNORE INTO lists(url) VALUES(?)")) {
            // A failed insert is only logged, so the store still opens, without the default list.
            if (auto st = ins->Bind(1, DefaultListURL).Run(); !st) {
                base::logf("seed default list: {}", st.error().message());
            }
        }
    }

    if (auto st = agg::repairFoldState(*db); !st) return fail(st.error());

    // hardware_concurrency may return 0 when the number is unknown; the pool then gets 4
    // connections, as it does on 2 cores, while 16 cores give 16.
    std::size_t readers = std::max<std::size_t>(4, std::thread::hardware_concurrency());
    auto pool = ReadPool::Open(path.string(), readers);
    if (!pool) return fail(pool.error());
    std::unique_ptr<Store> store(
        new Store(clock, std::make_unique<Writer>(std::move(*db)), std::move(*pool)));
    // The checkpointer is given a reference to the Writer, which lives on the heap and stays in
    // place when the store's pointer is returned. If the start fails, the store's destructor
    // closes the readers and the writer.
    auto checkpointer = Checkpointer::Start(path.string(), *store->writer_);
    if (!checkpointer) return fail(checkpointer.error());
    store->checkpointer_ = std::move(*checkpointer);
    return store;
}

Status Store::Close() {
    // The gate lets one caller through to the shutdown; a repeated Close gets ErrClosed and
    // touches nothing. Once past it, no operation holds a connection.
    if (!gate_.CloseAndWait()) return fail(ErrClosed);
    // Goes first because it refers to the writer. Both closes below then run whatever the other
    // returns, and when both fail the writer's error is the one reported.
    checkpointer_.reset();
    auto readers = readers_->Close();
    auto writer = writer_->Close();
    if (!writer) return writer;
    return readers;
}

void Store::SetCountCap(int n) {
    // Relaxed order is enough, as the cap is a number on its own and no other data is published
    // with it.
    if (n > 0) countCap_.store(n, std::memory_order_relaxed);
}

// The gate pass and the writer lock both move into the Tx, so Close waits for an open transaction
// and other writers wait behind it. On an early error return the lock is released before the pass.
Result<Tx> Store::Begin() {
    auto pass = gate_.Enter();
    if (!pass) return fail(ErrClosed);
    auto lock = writer_->Acquire();
    if (!lock) return fail(lock.error());
    // IMMEDIATE takes SQLite's write lock now, so a conflict with another connection shows up here
    // and not at the first write inside the transaction.
    if (auto st = lock->db().Exec("BEGIN IMMEDIATE"); !st) return fail(st.error());
    return Tx(std::move(pass), std::move(*lock));
}

void Store::ReleaseIdleReaders() {
    // Only memory: a closed store has none left to give back.
    if (auto pass = gate_.Enter()) readers_->ReleaseIdle(kReaderIdleTicks);
}

// Goes the way of a report, so it fails when the store is closed or no reader can be had, yet it
// reads no table.
Status Store::Ping() {
    return WithReader([](sqlite::Db& db) -> Status {
        auto stmt = db.Prepare("SELECT 1");
        if (!stmt) return fail(stmt.error());
        if (auto st = StepRow(*stmt); !st) return st;
        if (stmt->Int(0) != 1) return fail("ping: unexpected value");
        return {};
    });
}

}  // namespace wardlet::store
