// The query-log writer task, batch inserts and retention pruning.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "base/log.hpp"
#include "store/bulk.hpp"
#include "store/query_agg.hpp"
#include "store/statements.hpp"
#include "store/store.hpp"

namespace wardlet::store {
namespace {

constexpr std::size_t kBatch = 2048;
// Rows deleted per pruning transaction: small enough that the writer is back
// to the query log within milliseconds.
constexpr std::int64_t kPruneChunk = 1000;
// The tail is folded into the aggregates once it holds this many rows or is
// this old; reports read at most about this many raw rows. Every summary and
// client's page reads the tail whole, so a quiet log folds within seconds: a
// fold of few rows costs little.
constexpr std::size_t kFoldRows = 65536;
constexpr auto kFoldAge = std::chrono::seconds(10);

std::int64_t unixMillis(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The client registry stamps last-seen times in whole seconds, a transaction
// each time: a batch whose addresses were all stamped in the same second
// would write the same values again, so it is not stamped.
class ClientStamps {
public:
    // True when some address of clients was not stamped in second yet; they
    // all count as stamped from now on.
    bool Fresh(std::int64_t second, const ClientSet& clients) {
        if (second != second_) {
            second_ = second;
            stamped_.clear();
        }
        bool fresh = false;
        for (const auto& c : clients) fresh = stamped_.insert(c).second || fresh;
        return fresh;
    }

private:
    std::int64_t second_ = INT64_MIN;
    ClientSet stamped_;
};

}  // namespace

bool Store::readTail() {
    // A long tail (the aggregates were started over) is folded as it is
    // read, a chunk per transaction: a chunk's rows are close in time, so its
    // fold touches few buckets, and other writers get in between.
    while (!tailRead_.load(std::memory_order_acquire)) {
        // A writer that cannot begin fails the caller's own transaction too,
        // which reports it.
        auto tx = Begin();
        if (!tx) return false;
        if (tailRead_.load(std::memory_order_relaxed)) break;
        const auto now = clock_.Now();
        if (now < readTailAfter_) return false;
        auto failed = [&](const Error& e) {
            base::logf("query log: the aggregates are folded again later: {}", e.message());
            readTailAfter_ = now + kFoldAge;
            return false;
        };
        agg::Delta chunk;
        if (auto st = agg::readTail(*tx, chunk, kFoldRows); !st) return failed(st.error());
        if (chunk.rows() < kFoldRows) {
            tail_ = std::move(chunk);
            tailSince_ = now;
            tailRead_.store(true, std::memory_order_release);
            break;
        }
        if (auto st = chunk.Fold(*tx, names_); !st) return failed(st.error());
        if (auto st = tx->Commit(); !st) return failed(st.error());
    }
    return true;
}

Status Store::startOver(std::span<const model::Query> batch, const Error& cause) {
    // The aggregates disagree with the log or with the screen (a name taken
    // for new that the table holds): folding the same tail again would fail
    // the same way with every later batch.
    base::logf("query log: the aggregates are started over after a failed fold: {}", cause.message());
    auto tx = Begin();
    if (!tx) return fail(tx.error());
    if (auto st = insertRows(*tx, batch); !st) return fail(st.error());
    if (auto st = agg::startOver(*tx); !st) return st;
    if (auto st = tx->Commit(); !st) return st;
    // Still under the writer lock: the tail, the batch's rows among it, and
    // the screen are read again from the log.
    tail_ = agg::Delta{};
    tailRead_.store(false, std::memory_order_release);
    readTailAfter_ = {};
    names_.Reset();
    return {};
}

Result<std::int64_t> Store::insertRows(Tx& tx, std::span<const model::Query> batch) {
    if (batch.empty()) return 0;
    auto inserted = bulkInsert(tx, "INSERT INTO queries(ts,domain,qtype,client,blocked,cached,ms,upstream) VALUES",
                               "(?,?,?,?,?,?,?,?)", "", batch.size(), [&](sqlite::Stmt& ins, int p, std::size_t i) {
                                   const auto& q = batch[i];
                                   // The batch outlives the statement's run: its text is bound in place.
                                   ins.Bind(p, unixMillis(q.Time)).BindView(p + 1, q.Domain).BindView(p + 2, q.QType);
                                   ins.BindView(p + 3, q.Client).Bind(p + 4, q.Blocked).Bind(p + 5, q.Cached);
                                   ins.Bind(p + 6, q.Millis).BindView(p + 7, q.Upstream);
                               });
    if (!inserted) return fail(inserted.error());
    // Rows are only appended, so the batch took the ids up to the last one
    // without a gap.
    return tx.LastInsertRowid() - static_cast<std::int64_t>(batch.size()) + 1;
}

Status Store::InsertQueries(std::span<const model::Query> batch) {
    if (batch.empty()) return {};
    // The rows go in even when the tail cannot be read: the reports read the
    // rows the aggregates lack raw, and a later batch folds them.
    (void)readTail();  // its failures are logged, or fail the Begin below too
    Error foldFailure;
    {
        auto tx = Begin();
        if (!tx) return fail(tx.error());
        auto firstId = insertRows(*tx, batch);
        if (!firstId) return fail(firstId.error());
        const auto now = clock_.Now();
        // Under the writer lock: another writer may have read the tail since.
        const bool tailed = tailRead_.load(std::memory_order_relaxed);
        const bool fold = tailed && (tail_.rows() >= kFoldRows || (tail_.rows() > 0 && now - tailSince_ >= kFoldAge));
        // No savepoint around the fold: one open while the fold dirties
        // thousands of pages copies each into a statement journal, which made
        // a fold of new names cost several times its own work. A failed fold
        // is rare; its batch goes in again in a transaction of its own.
        auto folded = fold ? tail_.Fold(*tx, names_) : Status{};
        if (folded) {
            if (auto st = tx->Commit(); !st) return st;
            // Still under the writer lock: the tail changes only once the
            // rows are in.
            if (!tailed) return {};  // read with the rest of the tail later
            if (fold) tail_.Clear();
            if (tail_.rows() == 0) tailSince_ = now;
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const auto& q = batch[i];
                tail_.Add(*firstId + static_cast<std::int64_t>(i), unixMillis(q.Time), q.Domain, q.Client, q.Blocked,
                          q.Cached);
            }
            return {};
        }
        foldFailure = folded.error();
    }  // rolled back
    return startOver(batch, foldFailure);
}

void Store::RunLogger(std::stop_token stop, QueryChannel& channel, const LoggerHooks& hooks) {
    std::vector<model::Query> batch;
    batch.reserve(kBatch);
    ClientSet clients;
    // A failing disk fails every batch: one line a minute says so, and the
    // first write that succeeds again tells the whole loss.
    std::optional<std::chrono::steady_clock::time_point> lastFailLog;
    std::uint64_t lostSinceLog = 0;
    bool failing = false;
    std::uint64_t lostWhileFailing = 0;
    // While records come the writer's page cache holds the pages it reads
    // back (the write-ahead log's, the aggregates'), and the tail's counts
    // grow; a tick without any folds the tail and hands the pages back, so an
    // idle daemon keeps neither the log it wrote nor its counts.
    bool wroteSinceRelease = false;
    ClientStamps stamps;
    auto flush = [&] {
        if (batch.empty()) return;
        wroteSinceRelease = true;
        if (auto st = InsertQueries(batch); !st) {
            if (hooks.OnLost) hooks.OnLost(batch.size());
            if (!failing && hooks.OnWriting) hooks.OnWriting(false);
            failing = true;
            lostSinceLog += batch.size();
            lostWhileFailing += batch.size();
            auto now = std::chrono::steady_clock::now();
            if (!lastFailLog || now - *lastFailLog >= std::chrono::minutes(1)) {
                base::logf("query log: {} ({} records lost)", st.error().message(), lostSinceLog);
                lastFailLog = now;
                lostSinceLog = 0;
            }
        } else if (failing) {
            base::logf("query log: writing again; {} records lost while writes failed", lostWhileFailing);
            if (hooks.OnWriting) hooks.OnWriting(true);
            failing = false;
            lostWhileFailing = 0;
            lostSinceLog = 0;
            lastFailLog.reset();
        }
        clients.clear();
        for (const auto& q : batch) {
            if (!q.Client.empty()) clients.insert(q.Client);
        }
        if (hooks.NoteClients) {
            hooks.NoteClients(clients);
        } else if (stamps.Fresh(unixSeconds(clock_), clients)) {
            NoteClients(clients);
        }
        batch.clear();
    };

    channel.StartReceiving();
    using steady = std::chrono::steady_clock;
    auto next = steady::now() + hooks.Tick;
    while (!stop.stop_requested()) {
        channel.Receive(batch, kBatch - batch.size(), stop, next);
        if (batch.size() >= kBatch) flush();
        if (auto now = steady::now(); now >= next) {
            if (batch.empty() && wroteSinceRelease) {
                if (auto st = foldQuietTail(); !st) base::logf("query log: {}", st.error().message());
                releaseWriterMemory();
                wroteSinceRelease = false;
            }
            flush();
            while (next <= now) next += hooks.Tick;
        }
    }
    auto drain = [&] {
        while (channel.TryReceive(batch, kBatch - batch.size()) > 0) {
            if (batch.size() >= kBatch) flush();
        }
    };
    drain();
    // Senders stop waiting for room from here; what they put in meanwhile
    // is still taken.
    channel.StopReceiving();
    drain();
    flush();
}

Status Store::foldQuietTail() {
    Error foldFailure;
    {
        auto tx = Begin();
        if (!tx) return fail(tx.error());
        if (!tailRead_.load(std::memory_order_relaxed) || tail_.rows() == 0) return {};
        auto folded = tail_.Fold(*tx, names_);
        if (folded) {
            if (auto st = tx->Commit(); !st) return st;
            // Still under the writer lock. A new tail, not a cleared one: the
            // cleared one keeps the room its busiest stretch took.
            tail_ = agg::Delta{};
            return {};
        }
        foldFailure = folded.error();
    }  // rolled back
    return startOver({}, foldFailure);
}

void Store::releaseWriterMemory() {
    // Only memory: a closed store has none left to give back.
    (void)WithWriter([](sqlite::Db& db) -> Status {
        db.ReleaseMemory();
        return {};
    });
}

Result<std::int64_t> Store::Prune(std::chrono::milliseconds span) {
    const std::int64_t cutoff = unixMillis(clock_.Now()) - span.count();
    // The bounds are read through the pool, so the writer is held only by the
    // deletes. Only Prune deletes rows, so they stay valid.
    struct Bounds {
        std::int64_t lo = 0, hi = 0;
        bool any = false;
    };
    auto bounds = WithReader([&](sqlite::Db& db) -> Result<Bounds> {
        auto stmt = db.Prepare(
            "SELECT (SELECT MIN(id) FROM queries), (SELECT MAX(id) FROM queries WHERE ts < ?)");
        if (!stmt) return fail(stmt.error());
        stmt->Bind(1, cutoff);
        if (auto st = StepRow(*stmt); !st) return fail(st.error());
        if (stmt->IsNull(1)) return Bounds{};
        return Bounds{stmt->Int(0), stmt->Int(1), true};
    });
    if (!bounds) return fail(bounds.error());
    if (!bounds->any) return 0;
    // Rows leave the aggregates only once they are in them.
    if (!readTail()) return fail("the query log's aggregates are not read back yet");
    std::int64_t removed = 0;

    for (std::int64_t lo = bounds->lo; lo <= bounds->hi; lo += kPruneChunk) {
        const std::int64_t hi = std::min(bounds->hi, lo + kPruneChunk - 1);
        auto tx = Begin();
        if (!tx) return fail(tx.error());
        // Rows are taken away from the aggregates only once they are in them.
        auto folded = agg::foldedId(*tx);
        if (!folded) return fail(folded.error());
        const bool fold = hi > *folded;
        if (fold) {
            if (auto st = tail_.Fold(*tx, names_); !st) return fail(st.error());
        }
        struct Row {
            std::int64_t id, ts;
            std::string domain, client;
            bool blocked, cached;
        };
        std::vector<Row> rows;
        auto sel = tx->Prepare(
            "SELECT id, ts, domain, IFNULL(client, ''), blocked, cached FROM queries WHERE id <= ?");
        if (!sel) return fail(sel.error());
        sel->Bind(1, hi);
        while (true) {
            auto more = sel->Step();
            if (!more) return fail(more.error());
            if (!*more) break;
            rows.push_back({sel->Int(0), sel->Int(1), sel->Text(2), sel->Text(3), sel->Int(4) == 1,
                            sel->Int(5) == 1});
        }
        auto del = tx->Prepare("DELETE FROM queries WHERE id <= ?");
        if (!del) return fail(del.error());
        if (auto r = del->Bind(1, hi).Run(); !r) return fail(r.error());
        agg::Delta gone;
        for (const auto& r : rows) gone.Add(r.id, r.ts, r.domain, r.client, r.blocked, r.cached);
        if (auto r = gone.Remove(*tx); !r) return fail(r.error());
        if (auto r = agg::restartIfEmpty(*tx); !r) return fail(r.error());
        auto st = tx->Commit();
        if (st && fold) tail_.Clear();
        if (!st) return fail(st.error());
        removed += static_cast<std::int64_t>(rows.size());
    }
    return removed;
}

}  // namespace wardlet::store
