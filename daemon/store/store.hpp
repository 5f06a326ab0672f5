#pragma once

// The main database "wardlet.db": one writer connection behind one lock and a
// pool of read-only connections.
//
// How other store files add operations:
// - Declare the operation as a member of Store below, in the section of its
//   group, and define it in the group's own file (clients.cpp, rules.cpp...).
//   Record types of a group live in the group's header (clients.hpp...).
// - A write of several statements runs in one transaction:
//       return WithTx([&](Tx& tx) -> Status { ...tx.Prepare(...)... });
//   The transaction commits when fn returns a value and rolls back when it
//   returns an error. Inside fn every statement goes through tx; calling
//   another Store operation that takes the writer fails (it would wait for
//   the lock its own transaction holds). Share the body of such operations
//   as private helpers taking Tx&.
// - A single statement (or a read that must see the writer's own state, such
//   as Setting) runs through WithWriter([&](sqlite::Db& db) { ... }).
// - Reports and other pure reads go through the read-only pool:
//       WithReader([&](sqlite::Db& db) -> Result<T> { ... })
// - Each helper returns fn's own Result/Status type; after Close every one
//   fails with ErrClosed without calling fn, and Close waits for the calls
//   already inside.
// - A single-row read that finds nothing gives ErrNotFound (see StepRow in
//   errors.hpp); errors of SQLite are returned unchanged.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "model/query.hpp"
#include "store/checkpointer.hpp"
#include "store/clients.hpp"
#include "store/errors.hpp"
#include "store/gate.hpp"
#include "store/query_agg.hpp"
#include "store/lists.hpp"
#include "store/query_channel.hpp"
#include "store/read_pool.hpp"
#include "store/reports.hpp"
#include "store/rules.hpp"
#include "store/sqlite.hpp"
#include "store/statements.hpp"
#include "store/sync.hpp"
#include "store/tail_rows.hpp"
#include "store/threats.hpp"
#include "store/transfer.hpp"
#include "store/tx.hpp"

namespace wardlet::store {

// The default blocklist, seeded into a newly created database.
inline constexpr std::string_view DefaultListURL = "https://dl.wardlet.dev/lists/default.txt";

// 8 random bytes as 16 lower-case hex digits: ids of automatic and imported
// clients.
Result<std::string> newID();
// n random bytes from the cryptographic source as 2n lower-case hex digits.
Result<std::string> randomHex(std::size_t n);

// The upstream list saved under "upstreams".
struct SavedUpstreams {
    std::vector<std::string> List;
    bool Saved = false;  // false: nothing saved, use the start-up list
};

class Store {
public:
    // Creates dataDir (0755) and opens or creates dataDir/"wardlet.db".
    static Result<std::unique_ptr<Store>> Open(const std::filesystem::path& dataDir,
                                               const base::Clock& clock = base::systemClock());
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Waits for operations in flight, then closes the read-only connections
    // and the writer. Every later call fails with ErrClosed.
    Status Close();

    // Cap of filtered query-log counts; n <= 0 leaves it unchanged.
    void SetCountCap(int n);

    // ---- settings and saved upstreams (settings.cpp) ----
    // A missing key gives empty text and no error.
    Result<std::string> Setting(std::string_view key);
    Status SetSetting(std::string_view key, std::string_view value);
    Status DeleteSetting(std::string_view key);
    Result<SavedUpstreams> Upstreams();
    Status SetUpstreams(const std::vector<std::string>& list);
    Status ClearUpstreams();

    // Readiness probe: "SELECT 1" through the read-only pool.
    Status Ping();
    // Once a second: a read-only connection idle for kReaderIdleTicks calls
    // in a row gives back the pages it cached (ReadPool::ReleaseIdle).
    static constexpr int kReaderIdleTicks = 10;
    void ReleaseIdleReaders();

    // ---- query log (query_log.cpp) ----
    // The writer task (run it on its own std::jthread): takes records from
    // the channel, writes them in batches of 2048, a partial batch every
    // hooks.Tick, and tells the client registry (NoteClients, or
    // hooks.NoteClients when set) the addresses of each batch. Returns once
    // stop is requested and the channel is drained.
    void RunLogger(std::stop_token stop, QueryChannel& channel, const LoggerHooks& hooks);
    // Writes the records in one transaction, all or nothing, together with
    // their aggregates.
    Status InsertQueries(std::span<const model::Query> batch);
    // Deletes the id prefix up to the newest (by id) row older than now minus
    // span, in bounded chunks of their own transactions, so the writer is
    // never held long; the remaining ids stay one unbroken run. Gives the
    // number of rows deleted.
    Result<std::int64_t> Prune(std::chrono::milliseconds span);

    // ---- query reports (reports.cpp), all through the read-only pool ----
    // Totals of the rows with ts >= sinceMs (Unix ms).
    Result<store::Summary> Summary(std::int64_t sinceMs);
    // The most frequent names since sinceMs: kind "blocked" counts blocked
    // rows only, "allowed" the others, anything else every row. Equal counts
    // come in name order.
    Result<std::vector<DomainCount>> Top(std::int64_t sinceMs, std::string_view kind, int limit);
    // Rows per bucket of width (at least 1 ms) since sinceMs, buckets without
    // rows left out, ascending.
    Result<std::vector<Bucket>> Timeline(std::int64_t sinceMs, std::chrono::milliseconds width);
    // Rows per owning client (per address where no client owns it), most
    // first, at most limit.
    Result<std::vector<ClientStat>> ClientStats(std::int64_t sinceMs, int limit);
    // One page of the log, newest first. Scoped with no address gives
    // nothing; a filtered total stops at the count cap (Capped says so).
    Result<QueryPage> Page(bool scoped, const std::vector<std::string>& clients, std::string_view search,
                           std::optional<bool> blocked, int limit, int offset);

    // ---- lists and categories (lists.cpp) ----
    // Every source, by id.
    Result<std::vector<List>> Lists();
    // The sources without a category, by id.
    Result<std::vector<List>> UserLists();
    // Adds an enabled user list; a URL that is already a source (of the user
    // or of a category) is left as it is.
    Status AddList(std::string_view url);
    // Both leave a missing id alone without an error.
    Status SetListEnabled(std::int64_t id, bool enabled);
    Status DeleteList(std::int64_t id);
    // Records a refresh result with updated = now.
    Status UpdateListResultWithMeta(std::int64_t id, std::int64_t count, std::string_view etag,
                                    std::string_view lastModified, std::string_view error);
    // Sets the count and clears the error; updated stays.
    Status SeedListCount(std::int64_t id, std::int64_t count);
    // A "not modified" answer: updated = now, error cleared.
    Status TouchListUpdated(std::int64_t id);
    // Every configured category and every category that a list names.
    Result<CategoryStateMap> CategoryStates();
    // Stores the category's scope (client ids trimmed, blanks dropped, kept
    // only when not global) and aligns its lists, in one transaction.
    Status SetCategory(std::string_view id, std::span<const std::string> feeds, bool enabled,
                       bool global, std::span<const std::string> clients);
    // Aligns a configured category's lists with its feeds, in one
    // transaction; a category without a scope row is left alone.
    Status SyncCategoryFeeds(std::string_view id, std::span<const std::string> feeds);

    // ---- clients (clients.cpp) ----
    // Addresses are in NormIP form; callers normalise them.
    // The owner of the address, or a new automatic client (named after the
    // address) bound to it.
    Result<std::string> ClientForIP(std::string_view ip);
    // Enrolment and identified callers: makes the client when new (manual,
    // named name or the first 8 characters of id), stamps last_seen and binds
    // the address, merging an automatic previous owner into this client. One
    // transaction. An empty address binds nothing.
    Result<TouchResult> TouchClient(std::string_view id, std::string_view name,
                                    std::string_view ip);
    // The query-log writer's post-batch hook: gives every address of the
    // batch a client and stamps the owners' last_seen, in one transaction.
    // Never fails; a failed address is tried again with the next batch.
    void NoteClients(const std::unordered_set<std::string>& ips);
    // The in-memory set of addresses this process has bound (a hint that
    // spares NoteClients the owner look-up).
    void markKnown(std::string_view ip, bool known);
    bool isKnown(std::string_view ip);
    // Manual clients first, then by lower-cased name; addresses ascending.
    Result<std::vector<Client>> Clients();
    // Address to client id, every bound address.
    Result<std::unordered_map<std::string, std::string>> ClientIPs();
    Result<std::vector<std::string>> ClientIPList(std::string_view id);
    // Empty text when the client is missing or on any error.
    std::string ClientName(std::string_view id);
    // Sets the name and makes the client manual; ErrNotFound when missing.
    Status RenameClient(std::string_view id, std::string_view name);
    // Binds the address (taking it from any other owner); ErrNotFound when
    // the client is missing. Then prunes.
    Status AddClientIP(std::string_view id, std::string_view ip);
    // Unbinds the address when this client owns it, then prunes.
    Status RemoveClientIP(std::string_view id, std::string_view ip);
    // Deletes the client with its addresses, links and token; a missing id
    // is no error.
    Status DeleteClient(std::string_view id);
    // A new token "wt_" + 48 hex digits for an existing client (ErrNotFound
    // otherwise), replacing any old one and clearing the revoked flag. Only
    // its SHA-256 digest is stored.
    Result<std::string> IssueToken(std::string_view id);
    // The client holding the token; ErrNotFound when none does.
    Result<std::string> ClientByToken(std::string_view token);
    // Both false without an error for a missing client.
    Result<bool> HasToken(std::string_view id);
    Result<bool> IsRevoked(std::string_view id);
    // Sets or clears the flag; revoking deletes the token in the same
    // transaction. ErrNotFound when the client is missing.
    Status SetRevoked(std::string_view id, bool revoked);

    // ---- rules (rules.cpp) ----
    // By kind, then rule text; each rule's client ids ascending.
    Result<std::vector<Rule>> Rules();
    // Stores the rule (text, kind) when new, non-global; sets it global when
    // asked and links the clients. Only ever widens a rule. ErrUnknownClient
    // (nothing written) when a client does not exist.
    Result<std::int64_t> UpsertRule(std::string_view domain, std::string_view kind, bool global,
                                    std::span<const std::string> clients);
    // Stores the name as an automatic global deny rule unless a deny rule for
    // it exists, then deletes the oldest automatic rules beyond keep (the
    // user's rules never). UpsertRule and PatchRule make a rule the user's.
    Status AddAutomaticRule(std::string_view domain, std::int64_t keep);
    // Sets the global flag when given, links add and unlinks remove. Never
    // deletes the rule. ErrNotFound for a missing rule, ErrUnknownClient
    // (nothing written) for a missing client to link.
    Status PatchRule(std::int64_t id, std::optional<bool> global, std::span<const std::string> add,
                     std::span<const std::string> remove);
    // A missing id is no error.
    Status DeleteRule(std::int64_t id);
    // Unlinks the client; deletes the rule when it was the last one (true).
    // ErrNotFound when the rule is missing or the client not linked,
    // ErrGlobalRule when the rule is global.
    Result<bool> RemoveClientFromRule(std::int64_t id, std::string_view client);

    // ---- threats (threats.cpp) ----
    // Stores one finding: TS 0 becomes now, an empty Action "alerted", an
    // empty Status "open". Gives the new row id.
    Result<std::int64_t> InsertThreatEvent(const ThreatEvent& e);
    // nullopt (no error) when there is no such event.
    Result<std::optional<ThreatEvent>> ThreatEventByID(std::int64_t id);
    // Newest first. kind and status filter exactly unless empty or "all";
    // search matches domain, apex or client (LIKE, ASCII case ignored); limit
    // outside 1..200 becomes 50, a negative offset 0.
    Result<ThreatPage> ListThreatEvents(std::string_view kind, std::string_view status,
                                        std::string_view search, const ClientFilter& clients,
                                        int limit, int offset);
    // Neither checks that the event exists.
    Status UpdateThreatEventAction(std::int64_t id, std::string_view action,
                                   std::string_view status);
    Status UpdateThreatEventAIVerdict(std::int64_t id, std::string_view verdict);
    // Counts for the threat dashboard since start (Open: any time). A failed
    // read is returned as the error; out then holds the counts read before it.
    Status ThreatSummaryStats(base::Clock::time_point start, const ClientFilter& clients,
                              ThreatSummary& out);
    // Deletes events older than now minus retention; gives how many.
    Result<std::int64_t> PruneThreatEvents(std::chrono::milliseconds retention);
    // The cached explanation of domain (trimmed, one trailing dot dropped, lower
    // case) when one is stored no longer than maxAge ago; maxAge <= 0 takes any.
    Result<std::optional<AICacheEntry>> GetAIDomainCache(std::string_view domain,
                                                         std::chrono::milliseconds maxAge);
    Status PutAIDomainCache(std::string_view domain, std::string_view provider,
                            std::string_view resultJSON);

    // ---- sync bundle (sync.cpp) ----
    // The policy a replica copies, sorted so that the same policy always
    // gives the same document, with its revision filled in.
    Result<SyncBundle> ExportSyncBundle();
    // Replaces the replica's policy by the bundle's in one transaction. Entries
    // that the validators (or the list and address checks) refuse are skipped
    // and listed in the result; the rest applies.
    Result<SyncApplyResult> ApplySyncBundle(const SyncBundle& bundle, const SyncValidators& validators);

    // ---- export and import (transfer.cpp) ----
    // The document without Server; lists and categories, rules, and the
    // clients they name, as asked.
    Result<store::Export> Export(bool includeLists, bool includeRules);
    // Merges doc in one transaction, rolled back for a dry run; validate
    // gives a rule's stored text or why it is refused.
    Result<ImportResult> Import(bool dryRun, const RuleValidator& validate, const store::Export& doc);

    // ---- building blocks for operations ----
    // Begins a transaction on the writer (BEGIN IMMEDIATE).
    Result<Tx> Begin();

    template <class F>
    auto WithTx(F&& fn) -> std::invoke_result_t<F&, Tx&> {
        using R = std::invoke_result_t<F&, Tx&>;
        auto tx = Begin();
        if (!tx) return R(std::unexpect, tx.error());
        R r = fn(*tx);
        if (!r) return r;  // the dropped Tx rolls back
        if (auto st = tx->Commit(); !st) return R(std::unexpect, st.error());
        return r;
    }

    template <class F>
    auto WithWriter(F&& fn) -> std::invoke_result_t<F&, sqlite::Db&> {
        using R = std::invoke_result_t<F&, sqlite::Db&>;
        auto pass = gate_.Enter();
        if (!pass) return R(std::unexpect, ErrClosed);
        auto lock = writer_->Acquire();
        if (!lock) return R(std::unexpect, lock.error());
        return fn(lock->db());
    }

    template <class F>
    auto WithReader(F&& fn) -> std::invoke_result_t<F&, sqlite::Db&> {
        using R = std::invoke_result_t<F&, sqlite::Db&>;
        auto pass = gate_.Enter();
        if (!pass) return R(std::unexpect, ErrClosed);
        auto conn = readers_->Acquire();
        if (!conn) return R(std::unexpect, conn.error());
        // One read transaction: every statement of fn sees one snapshot.
        // Both run as prepared statements, kept by the connection.
        if (auto st = runSql(conn->db(), "BEGIN"); !st) return R(std::unexpect, st.error());
        R r = fn(conn->db());
        // A read transaction has nothing to keep: ending it cannot lose work.
        (void)runSql(conn->db(), "COMMIT");
        return r;
    }

    const base::Clock& clock() const { return clock_; }
    int countCap() const { return countCap_.load(std::memory_order_relaxed); }

  private:
    Store(const base::Clock& clock, std::unique_ptr<Writer> writer,
          std::unique_ptr<ReadPool> readers);

    // Reads the unfolded rows into tail_ before the first change to the log,
    // folding a long tail as it goes; true once read. A failure is logged,
    // and the next try waits ten seconds: the rows are logged meanwhile,
    // read raw by the reports.
    bool readTail();
    // Inserts batch's rows within tx; the first row's id.
    Result<std::int64_t> insertRows(Tx& tx, std::span<const model::Query> batch);
    // After a fold failed and its transaction was rolled back: logs cause,
    // and in a transaction of its own stores batch's rows and starts the
    // aggregates over, so later folds do not meet the same fault.
    Status startOver(std::span<const model::Query> batch, const Error& cause);
    // Frees the writer connection's unused cached pages.
    void releaseWriterMemory();
    // Folds the tail into the aggregates and frees its counts: for a log that
    // went quiet, whose tail would otherwise wait in memory for the next row.
    Status foldQuietTail();

    const base::Clock& clock_;
    Gate gate_;
    std::unique_ptr<Writer> writer_;
    std::unique_ptr<ReadPool> readers_;
    std::unique_ptr<Checkpointer> checkpointer_;  // after writer_: gone before it
    std::atomic<int> countCap_{10000};

    // Counts of the log rows not yet folded into the aggregates; changed only
    // while holding the writer lock (query_agg.hpp). Read by the writer, not
    // by Open: after a repair the tail is the whole log.
    agg::Delta tail_;
    base::Clock::time_point tailSince_;  // the store's clock: tests and benchmarks replay time
    // Changed under the writer lock: set once the tail is read, cleared when
    // the aggregates start over.
    std::atomic<bool> tailRead_{false};
    base::Clock::time_point readTailAfter_{};  // the next try after a failed one; under the writer lock
    agg::NameScreen names_;              // the folds' screen; under the writer lock
    // The same tail's rows by address, as the readers last saw them.
    TailRows tailRows_;

    // Client addresses this process has bound to a client; kept by the client
    // registry, read and changed only under mu_, never across a database call.
    std::mutex mu_;
    std::unordered_set<std::string> known_;
};

}  // namespace wardlet::store
