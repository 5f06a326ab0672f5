#include "store/gravity.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include <fmt/format.h>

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

// Run as statements on every connection. Each has a small page cache: the
// writer's writes and scans go in key order, each page taken once and left
// for the next, so a large cache would serve them no faster and only hold
// memory while a refresh runs; the lookup connections serve only lookups
// without a view, each a few index seeks.
const std::vector<std::string>& connectionPragmas() {
    static const std::vector<std::string> pragmas = {
        "PRAGMA journal_mode=WAL",  "PRAGMA synchronous=NORMAL", "PRAGMA busy_timeout=30000",
        "PRAGMA cache_size=-2000", "PRAGMA temp_store=MEMORY",
    };
    return pragmas;
}

// Opened only while no view is published; a lookup beyond them waits.
constexpr std::size_t kLookupConnections = 4;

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

// A view with nothing in it: it rules out every name.
std::shared_ptr<const GravityView> emptyView() { return GravityViewBuilder(0, 0).Finish(); }

// Builds the next view on a thread of its own, beside the writer. Memory
// running out there leaves no view, as when one cannot be derived: the
// rebuild after the commit decides then.
template <class Build>
std::jthread buildBeside(std::shared_ptr<const GravityView>& out, Build build) {
    return std::jthread([&out, build = std::move(build)]() mutable {
        try {
            out = build();
        } catch (const std::bad_alloc&) {
            out = nullptr;
        }
    });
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
    {
        auto lock = g->writer_.Acquire();
        if (!lock) return fail(lock.error());
        g->rebuildView(lock->db());
        Gravity::releaseWriterCache(lock->db());
    }
    // Without it, SQLite copies the log back inside the commits, as it does
    // by itself.
    if (auto c = Checkpointer::Start(path, g->writer_)) {
        g->checkpointer_ = std::move(*c);
    } else {
        base::logf("gravity checkpoints: {}", c.error().message());
    }
    return g;
}

Result<std::filesystem::path> SetGravityAside(const std::filesystem::path& dir) {
    const auto aside = dir / "gravity.db.damaged";
    // The log first: left behind, it could be replayed into the new file.
    for (const char* suffix : {"-wal", "-shm", ""}) {
        const auto from = dir / (std::string("gravity.db") + suffix);
        const auto to = dir / (std::string("gravity.db.damaged") + suffix);
        std::error_code ec;
        std::filesystem::remove(to, ec);
        if (!std::filesystem::exists(from, ec)) continue;
        std::filesystem::rename(from, to, ec);
        if (ec) return fail(fmt::format("rename {} {}: {}", from.string(), to.string(), ec.message()));
    }
    return aside;
}

Gravity::Gravity(sqlite::Db writer, std::string path, std::vector<std::string> pragmas,
                 const base::Clock& clock)
    : clock_(clock),
      writer_(std::move(writer)),
      pool_(std::move(path), std::move(pragmas), kLookupConnections) {}

// A safety net: the owner closes first and sees the outcome; then this is a no-op.
Gravity::~Gravity() { (void)Close(); }

Status Gravity::Close() {
    std::lock_guard closing(closeMu_);
    // First, as its last pass holds the writer: the checkpoints go back to
    // the writer's connection until it closes.
    checkpointer_.reset();
    {
        auto lock = writer_.Acquire();
        if (!lock) return fail(lock.error());
        if (closed_) return {};
        closed_ = true;
        // An empty view rules every name out, so lookups after Close answer
        // false without reaching for a connection.
        view_.store(emptyView());
    }
    pool_.Close();
    return writer_.Close();
}

Status Gravity::Replace(std::int64_t listID, std::vector<std::string_view>&& domains) {
    // In key order the writes append to the table's B-tree instead of landing
    // on random pages; duplicates go, so the count is the set's size.
    sortDomains(domains);
    const auto count = static_cast<std::int64_t>(domains.size());

    auto lock = writer_.Acquire();
    if (!lock) return fail(lock.error());
    if (closed_) return fail(ErrGravityClosed());
    sqlite::Db& db = lock->db();
    std::shared_ptr<const GravityView> view;  // the next one, null when it could not be built
    Status committed;
    {
        WriteTx tx(db);
        if (auto st = tx.Begin(); !st) return st;
        // The filter's size follows the loaded counts as they will be after
        // this replacement, exactly as a rebuild would size it. When that
        // cannot be known here, the rebuild after the commit does the work.
        auto others = scalar(db, "SELECT COALESCE(SUM(count), 0) FROM loaded WHERE list_id != ?",
                             listID);
        std::uint64_t n = 0;
        if (others && *others >= 0 && *others + count > 0) n = static_cast<std::uint64_t>(*others + count);
        auto stored = scalar(db, "SELECT COUNT(*) FROM loaded WHERE list_id = ?", listID);
        auto current = view_.load();
        Result<ReplacePlan> plan = ReplacePlan{};
        std::span<const std::string_view> insert;
        // The next view is made on a second thread while this one writes the
        // rows; both only read the sorted set and the published view.
        std::jthread beside;
        if (n > 0 && stored && *stored == 0 && current) {
            // A list without a loaded row has no rows: every domain is new,
            // and the next view is the published one plus the set, with no
            // scan.
            insert = domains;
            beside = buildBeside(view, [&] { return viewWith(*current, n, domains, listID); });
        } else {
            auto next = n > 0 ? std::make_unique<GravityViewBuilder>(n, n) : nullptr;
            // Deleting the list's rows and inserting the set again would
            // rewrite every row on each refresh; the plan writes only the
            // difference, and fills the next view on its pass.
            plan = planReplace(db, listID, domains, next.get());
            if (!plan) return fail(plan.error());
            insert = plan->insert;
            if (next) beside = buildBeside(view, [next = std::move(next)] { return next->Finish(); });
        }
        if (auto st = deleteDomains(db, listID, plan->remove); !st) return st;
        if (auto st = insertDomains(db, listID, insert); !st) return st;
        auto upsert = db.Prepare(
            "INSERT INTO loaded(list_id,count,updated) VALUES(?,?,?) "
            "ON CONFLICT(list_id) DO UPDATE SET count=excluded.count, updated=excluded.updated");
        if (!upsert) return fail(upsert.error());
        auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch());
        upsert->BindAll(listID, count, static_cast<std::int64_t>(now.count()));
        if (auto st = upsert->Run(); !st) return st;
        // Lookups keep reading the view of the rows as committed before this
        // transaction until the view of the rows after it is published, right
        // after the commit: at every moment they answer for one committed
        // state.
        committed = tx.Commit();
    }
    if (committed && view) {
        view_.store(std::move(view));
    } else {
        rebuildView(db);
    }
    releaseWriterCache(db);
    return committed;
}

Status Gravity::Remove(std::int64_t listID) { return RemoveLists(std::span(&listID, 1)); }

Status Gravity::RemoveLists(std::span<const std::int64_t> listIDs) {
    auto lock = writer_.Acquire();
    if (!lock) return fail(lock.error());
    if (closed_) return fail(ErrGravityClosed());
    if (listIDs.empty()) return {};
    sqlite::Db& db = lock->db();
    std::shared_ptr<const GravityView> view;  // the next one, null when it could not be derived
    {
        WriteTx tx(db);
        if (auto st = tx.Begin(); !st) return st;
        std::string in = "?";
        for (std::size_t i = 1; i < listIDs.size(); ++i) in += ",?";
        auto bindIDs = [&](sqlite::Stmt& stmt) {
            for (std::size_t i = 0; i < listIDs.size(); ++i) stmt.Bind(static_cast<int>(i) + 1, listIDs[i]);
        };
        // Only whole lists go: the published view less their ids holds
        // exactly the rows left, sized by the counts left. It is derived on
        // a second thread while this one deletes the rows.
        auto left = [&]() -> Result<std::int64_t> {
            auto stmt = db.Prepare(
                fmt::format("SELECT COALESCE(SUM(count), 0) FROM loaded WHERE list_id NOT IN ({})", in));
            if (!stmt) return fail(stmt.error());
            bindIDs(*stmt);
            auto row = stmt->Step();
            if (!row) return fail(row.error());
            return *row ? stmt->Int(0) : 0;
        }();
        // Without the counts (damaged ones may not even add up), the
        // rebuild after the commit decides.
        auto current = view_.load();
        std::jthread beside;
        if (left && *left > 0 && current) {
            beside = buildBeside(view,
                                 [&] { return viewWithout(*current, listIDs, static_cast<std::uint64_t>(*left)); });
        }
        // The table is keyed by domain first, so finding a list's rows is a
        // scan of the whole table: one scan serves every list at once.
        for (std::string_view table : {"gravity", "loaded"}) {
            auto stmt = db.Prepare(fmt::format("DELETE FROM {} WHERE list_id IN ({})", table, in));
            if (!stmt) return fail(stmt.error());
            bindIDs(*stmt);
            if (auto st = stmt->Run(); !st) return st;
        }
        if (auto st = tx.Commit(); !st) return st;
    }
    // The old view answers for the state before the commit until the new
    // one is out.
    if (view) {
        view_.store(std::move(view));
    } else {
        rebuildView(db);
    }
    releaseWriterCache(db);
    return {};
}

void Gravity::releaseWriterCache(sqlite::Db& db) {
    // A replacement fills the writer's page cache with the whole table, and
    // the writer then sits idle until the next refresh: hand the pages back
    // rather than keep them for the daemon's lifetime.
    db.ReleaseMemory();
}

Result<std::map<std::int64_t, std::int64_t>> Gravity::Loaded() {
    auto lock = writer_.Acquire();
    if (!lock) return fail(lock.error());
    if (closed_) return fail(ErrGravityClosed());
    auto stmt = lock->db().Prepare("SELECT list_id, count FROM loaded");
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

void Gravity::rebuildView(sqlite::Db& db) {
    auto n = scalar(db, "SELECT COALESCE(SUM(count), 0) FROM loaded");
    // A negative sum can only come from damaged counts; sizing by the rows
    // then keeps it from yielding the empty filter that hides every name.
    if (n && *n <= 0) n = scalar(db, "SELECT COUNT(*) FROM gravity");
    if (!n) {
        view_.store(nullptr);
        return;
    }
    if (*n <= 0) {
        view_.store(emptyView());
        return;
    }
    auto count = static_cast<std::uint64_t>(*n);
    GravityViewBuilder next(count, count);
    // The primary key's order: each domain's rows come together.
    auto rows = db.Prepare("SELECT domain, list_id FROM gravity ORDER BY domain, list_id");
    if (!rows) {
        base::logf("gravity bloom rebuild: {}", rows.error().message());
        view_.store(nullptr);
        return;
    }
    while (true) {
        auto row = rows->Step();
        if (!row) {
            base::logf("gravity bloom rows: {}", row.error().message());
            view_.store(nullptr);
            return;
        }
        if (!*row) break;
        if (rows->IsNull(0)) {
            base::logf("gravity bloom scan: {}", "NULL domain");
            view_.store(nullptr);
            return;
        }
        if (!next.Add(rows->TextView(0), gravityListID(*rows, 1))) break;
    }
    // Null when the index could not take every name: lookups then ask the
    // database.
    view_.store(next.Finish());
}

std::shared_ptr<const BloomFilter> Gravity::Bloom() const {
    auto view = view_.load();
    if (!view) return nullptr;
    return std::shared_ptr<const BloomFilter>(view, &view->bloom);
}

std::shared_ptr<const GravityIndex> Gravity::Index() const {
    auto view = view_.load();
    return view ? view->index : nullptr;
}

bool Gravity::ask(std::span<const std::string_view> names, std::span<const std::int64_t> listIDs,
                  bool scoped, std::string_view what) const {
    // This thread's copy: it keeps its last view alive until its next lookup.
    const GravityView* view = view_.read();
    if (view == nullptr) return lookup(names, listIDs, what);
    CounterSlot& counters = counters_.local();
    counters.checks.fetch_add(1, std::memory_order_relaxed);
    const BloomFilter& filter = view->bloom;
    const GravityIndex& index = *view->index;
    // Hash a group of names first and fetch each one's first word, so the
    // cache misses of the group overlap instead of queueing one by one.
    constexpr std::size_t kGroup = 16;
    BloomHashes hashes[kGroup];
    bool passed = false;
    bool found = false;
    for (std::size_t at = 0; at < names.size() && !found; at += kGroup) {
        std::size_t n = std::min(kGroup, names.size() - at);
        bloomHashesMany(names.subspan(at, n), hashes);
        for (std::size_t i = 0; i < n; ++i) filter.Prefetch(hashes[i]);
        for (std::size_t i = 0; i < n && !found; ++i) {
            if (!filter.MayContain(hashes[i])) continue;
            passed = true;
            std::string_view name = names[at + i];
            found = scoped ? index.ContainsIn(name, hashes[i].h1, listIDs)
                           : index.Contains(name, hashes[i].h1);
        }
    }
    // Counted only when the filter could not rule every name out: skips are
    // checks minus these.
    if (passed) counters.passed.fetch_add(1, std::memory_order_release);
    return found;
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
    return ask(names, {}, false, "gravity lookup");
}

bool Gravity::HasIn(std::span<const std::string_view> names,
                    std::span<const std::int64_t> listIDs) const {
    if (names.empty() || listIDs.empty()) return false;
    return ask(names, listIDs, true, "gravity scoped lookup");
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
