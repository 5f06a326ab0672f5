#include "store/gravity.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "base/log.hpp"
#include "store/gravity_replace.hpp"

namespace wardlet::store {
namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS gravity ("
    " domain TEXT NOT NULL, list_id INTEGER NOT NULL,"
    " PRIMARY KEY(domain, list_id)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS loaded ("
    " list_id INTEGER PRIMARY KEY, count INTEGER NOT NULL, updated INTEGER NOT NULL);";

// Run as statements on every new connection.
const std::vector<std::string>& connectionPragmas() {
    static const std::vector<std::string> pragmas = {
        "PRAGMA journal_mode=WAL",   "PRAGMA synchronous=NORMAL", "PRAGMA busy_timeout=30000",
        "PRAGMA cache_size=-16000", "PRAGMA temp_store=MEMORY",
    };
    return pragmas;
}

// Like mkdir -p with mode 0755 for what it creates; existing parts stay as
// they are.
Status makeDirs(const std::filesystem::path& dir) {
    std::filesystem::path at;
    for (const auto& part : dir) {
        at /= part;
        if (::mkdir(at.c_str(), 0755) == 0 || errno == EEXIST) continue;
        return fail(fmt::format("mkdir {}: {}", at.string(), std::strerror(errno)));
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        return fail(fmt::format("mkdir {}: not a directory", dir.string()));
    }
    return {};
}

// Recreates the two tables when something removed them behind our back.
void ensureSchema(sqlite::Db& db) {
    if (auto st = db.Exec(kSchema); !st) base::logf("gravity ensure schema: {}", st.error().message());
}

template <class... Args>
Result<std::int64_t> scalar(sqlite::Db& db, std::string_view sql, const Args&... args) {
    auto stmt = db.Prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->BindAll(args...);
    auto row = stmt->Step();
    if (!row) return fail(row.error());
    return *row ? stmt->Int(0) : 0;
}

// Rolls back unless committed, so every early return leaves the database
// as it was.
class WriteTx {
public:
    explicit WriteTx(sqlite::Db& db) : db_(db) {}
    ~WriteTx() {
        // A failure is already reported by the step that left it open.
        if (open_) (void)db_.Exec("ROLLBACK");
    }
    WriteTx(const WriteTx&) = delete;
    WriteTx& operator=(const WriteTx&) = delete;

    Status Begin() {
        auto st = db_.Exec("BEGIN IMMEDIATE");
        open_ = st.has_value();
        return st;
    }
    // A failed COMMIT may leave the transaction open; the destructor then
    // rolls it back.
    Status Commit() {
        auto st = db_.Exec("COMMIT");
        if (st) open_ = false;
        return st;
    }

private:
    sqlite::Db& db_;
    bool open_ = false;
};

// A copy of next that also holds the given domains.
std::shared_ptr<const BloomFilter> bridgeFilter(const BloomFilter& next,
                                                std::span<const std::string> extra) {
    auto bridge = std::make_shared<BloomFilter>(next);
    for (const std::string& d : extra) bridge->Add(d);
    return bridge;
}

}  // namespace

Error ErrGravityClosed() { return Error("database is closed"); }

Result<std::unique_ptr<Gravity>> OpenGravity(const std::filesystem::path& dir,
                                             const base::Clock& clock) {
    if (auto st = makeDirs(dir); !st) return fail(st.error());
    std::string path = (dir / "gravity.db").string();
    auto db = sqlite::Db::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                               connectionPragmas());
    if (!db) return fail(db.error());
    if (auto st = db->Exec(kSchema); !st) return fail(st.error());
    // Folds the log of earlier large replacements into the file; a failure
    // only leaves the log as long as it was.
    (void)db->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::unique_ptr<Gravity> g(new Gravity(std::move(*db), path, connectionPragmas(), clock));
    std::lock_guard lock(g->writerMu_);
    g->rebuildBloom();
    g->releaseWriterCache();
    return g;
}

Gravity::Gravity(sqlite::Db writer, std::string path, std::vector<std::string> pragmas,
                 const base::Clock& clock)
    : clock_(clock),
      writer_(std::move(writer)),
      pool_(std::move(path), std::move(pragmas)) {}

// A safety net: the owner closes first and sees the outcome; then this is a no-op.
Gravity::~Gravity() { (void)Close(); }

Status Gravity::Close() {
    std::lock_guard lock(writerMu_);
    if (closed_) return {};
    closed_ = true;
    // An empty filter rules every name out, so lookups after Close answer
    // false without reaching for a connection.
    bloom_.store(std::make_shared<const BloomFilter>(0));
    pool_.Close();
    writer_ = sqlite::Db();
    return {};
}

Status Gravity::replace(std::int64_t listID, std::vector<std::string_view> domains) {
    // In key order the writes append to the table's B-tree instead of landing
    // on random pages; duplicates go, so the count is the set's size.
    auto sorted = sortDomains(domains);

    std::lock_guard lock(writerMu_);
    if (closed_) return fail(ErrGravityClosed());
    std::shared_ptr<BloomFilter> next;
    Status committed;
    {
        WriteTx tx(writer_);
        if (auto st = tx.Begin(); !st) return st;
        // The filter's size follows the loaded counts as they will be after
        // this replacement, exactly as a rebuild would size it. When that
        // cannot be known here, the rebuild after the commit does the work.
        auto others = scalar(writer_, "SELECT COALESCE(SUM(count), 0) FROM loaded WHERE list_id != ?",
                             listID);
        if (others && *others >= 0 && *others + static_cast<std::int64_t>(sorted.views.size()) > 0) {
            next = std::make_shared<BloomFilter>(static_cast<std::uint64_t>(*others) +
                                                 sorted.views.size());
        }
        // Deleting the list's rows and inserting the set again would rewrite
        // every row on each refresh; the plan writes only the difference.
        auto plan = planReplace(writer_, listID, sorted.views, next.get());
        if (!plan) return fail(plan.error());
        if (auto st = deleteDomains(writer_, listID, plan->remove); !st) return st;
        if (auto st = insertDomains(writer_, listID, plan->insert); !st) return st;
        auto upsert = writer_.Prepare(
            "INSERT INTO loaded(list_id,count,updated) VALUES(?,?,?) "
            "ON CONFLICT(list_id) DO UPDATE SET count=excluded.count, updated=excluded.updated");
        if (!upsert) return fail(upsert.error());
        auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch());
        upsert->BindAll(listID, static_cast<std::int64_t>(sorted.views.size()),
                        static_cast<std::int64_t>(now.count()));
        if (auto st = upsert->Run(); !st) return st;
        // No filter that predates the new domains may rule one of them out
        // once they are committed. The bridge filter holds every domain of
        // the table both before and after the commit (the next filter plus
        // the domains the commit removes), so lookups keep being screened
        // across the commit and still find exactly the committed rows; the
        // exact filter replaces it right after. Without a next filter every
        // lookup asks the database until the rebuild.
        bloom_.store(next ? bridgeFilter(*next, plan->remove) : nullptr);
        committed = tx.Commit();
    }
    if (committed && next) {
        bloom_.store(std::move(next));
    } else {
        rebuildBloom();
    }
    releaseWriterCache();
    return committed;
}

Status Gravity::Remove(std::int64_t listID) { return RemoveLists(std::span(&listID, 1)); }

Status Gravity::RemoveLists(std::span<const std::int64_t> listIDs) {
    std::lock_guard lock(writerMu_);
    if (closed_) return fail(ErrGravityClosed());
    if (listIDs.empty()) return {};
    {
        WriteTx tx(writer_);
        if (auto st = tx.Begin(); !st) return st;
        // The table is keyed by domain first, so finding a list's rows is a
        // scan of the whole table: one scan serves every list at once.
        std::string in = "?";
        for (std::size_t i = 1; i < listIDs.size(); ++i) in += ",?";
        for (std::string_view table : {"gravity", "loaded"}) {
            auto stmt = writer_.Prepare(fmt::format("DELETE FROM {} WHERE list_id IN ({})", table, in));
            if (!stmt) return fail(stmt.error());
            for (std::size_t i = 0; i < listIDs.size(); ++i) stmt->Bind(static_cast<int>(i) + 1, listIDs[i]);
            if (auto st = stmt->Run(); !st) return st;
        }
        if (auto st = tx.Commit(); !st) return st;
    }
    // The old filter stays until the new one is out; at worst it lets a
    // removed domain through to the database, which answers correctly.
    rebuildBloom();
    releaseWriterCache();
    return {};
}

void Gravity::releaseWriterCache() {
    // A replacement fills the writer's page cache with the whole table, and
    // the writer then sits idle until the next refresh: hand the pages back
    // rather than keep them for the daemon's lifetime.
    sqlite3_db_release_memory(writer_.raw());
}

Result<std::map<std::int64_t, std::int64_t>> Gravity::Loaded() {
    std::lock_guard lock(writerMu_);
    if (closed_) return fail(ErrGravityClosed());
    auto stmt = writer_.Prepare("SELECT list_id, count FROM loaded");
    if (!stmt) return fail(stmt.error());
    std::map<std::int64_t, std::int64_t> out;
    while (true) {
        auto row = stmt->Step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        if (stmt->IsNull(0) || stmt->IsNull(1)) return fail("loaded: NULL list_id or count");
        out[stmt->Int(0)] = stmt->Int(1);
    }
}

void Gravity::rebuildBloom() {
    auto n = scalar(writer_, "SELECT COALESCE(SUM(count), 0) FROM loaded");
    // A negative sum can only come from damaged counts; sizing by the rows
    // then keeps it from yielding the empty filter that hides every name.
    if (n && *n <= 0) n = scalar(writer_, "SELECT COUNT(*) FROM gravity");
    if (!n) {
        bloom_.store(nullptr);
        return;
    }
    auto filter = std::make_shared<BloomFilter>(static_cast<std::uint64_t>(*n));
    if (*n > 0) {
        auto rows = writer_.Prepare("SELECT DISTINCT domain FROM gravity");
        if (!rows) {
            base::logf("gravity bloom rebuild: {}", rows.error().message());
            bloom_.store(nullptr);
            return;
        }
        while (true) {
            auto row = rows->Step();
            if (!row) {
                base::logf("gravity bloom rows: {}", row.error().message());
                bloom_.store(nullptr);
                return;
            }
            if (!*row) break;
            if (rows->IsNull(0)) {
                base::logf("gravity bloom scan: {}", "NULL domain");
                bloom_.store(nullptr);
                return;
            }
            filter->Add(rows->TextView(0));
        }
    }
    bloom_.store(std::move(filter));
}

std::shared_ptr<const BloomFilter> Gravity::Bloom() const { return bloom_.load(); }

bool Gravity::filterBloom(std::span<const std::string_view> names,
                          std::vector<std::string_view>& kept) const {
    // This thread's copy: it keeps its last filter alive until its next lookup.
    const BloomFilter* filter = bloom_.read();
    if (filter == nullptr) {
        kept.assign(names.begin(), names.end());
        return true;
    }
    CounterSlot& counters = counters_.local();
    counters.checks.fetch_add(1, std::memory_order_relaxed);
    // Hash a group of names first and fetch each one's first word, so the
    // cache misses of the group overlap instead of queueing one by one.
    constexpr std::size_t kGroup = 16;
    BloomHashes hashes[kGroup];
    for (std::size_t at = 0; at < names.size(); at += kGroup) {
        std::size_t n = std::min(kGroup, names.size() - at);
        bloomHashesMany(names.subspan(at, n), hashes);
        for (std::size_t i = 0; i < n; ++i) filter->Prefetch(hashes[i]);
        for (std::size_t i = 0; i < n; ++i) {
            if (filter->MayContain(hashes[i])) kept.push_back(names[at + i]);
        }
    }
    if (kept.empty()) return false;
    // Counted only on the way to the database: skips are checks minus these.
    counters.passed.fetch_add(1, std::memory_order_release);
    return true;
}

bool Gravity::lookup(std::span<const std::string_view> names,
                     std::span<const std::int64_t> listIDs, std::string_view what) const {
    auto conn = pool_.Acquire();
    if (!conn) {
        base::logf("{}: {}", what, conn.error().message());
        return false;
    }
    auto found = (*conn)->Ask(names, listIDs);
    if (!found && found.error().message().find("no such table") != std::string::npos) {
        ensureSchema((*conn)->db());
        found = (*conn)->Ask(names, listIDs);
    }
    if (!found) {
        base::logf("{}: {}", what, found.error().message());
        return false;
    }
    return *found;
}

bool Gravity::Has(std::span<const std::string_view> names) const {
    if (names.empty()) return false;
    std::vector<std::string_view> kept;  // allocates only when a name may be listed
    if (!filterBloom(names, kept)) return false;
    return lookup(kept, {}, "gravity lookup");
}

bool Gravity::HasIn(std::span<const std::string_view> names,
                    std::span<const std::int64_t> listIDs) const {
    if (names.empty() || listIDs.empty()) return false;
    std::vector<std::string_view> kept;
    if (!filterBloom(names, kept)) return false;
    return lookup(kept, listIDs, "gravity scoped lookup");
}

BloomCounters Gravity::BloomStats() const {
    // Every slot's passes first: a lookup counts its check before its pass in
    // the same slot, so the checks summed afterwards are never fewer.
    std::uint64_t passed = 0, checks = 0;
    for (const CounterSlot& c : counters_) passed += c.passed.load(std::memory_order_acquire);
    for (const CounterSlot& c : counters_) checks += c.checks.load(std::memory_order_relaxed);
    return {checks, checks - passed};
}

}  // namespace wardlet::store
