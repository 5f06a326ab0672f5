#pragma once

// The gravity database: every domain of every loaded blocklist source, one
// row per (domain, list id), in its own SQLite file "gravity.db". Lookups read
// an in-memory view built from it: a Bloom filter in front, so that names on
// no list (nearly all of them) cost a few bit tests, and an exact index of
// the listed names with their list ids behind it, so that a listed name costs
// no SQLite read either. The file stays the source of truth: the view is
// rebuilt from it (or, for a Replace, from the same pass that writes it)
// after every change. Only while no view is published (a failed rebuild) do
// lookups ask the database.
//
// Threads: Has and HasIn run on many DNS threads at once; Replace, Remove and
// Loaded come from the list manager's one refresh at a time.
// Locking, in this order: closeMu_ (Close), the writer's lock (the writer
// connection, Replace, Remove, rebuilds, closed_), then the lock inside view_
// (the published view, a base::SharedCell; held only to swap or copy the
// reference). Lookups take no lock: each thread keeps its own reference to the
// view and re-fetches it only when the cell's generation says a new one was
// published. The write-ahead log is copied back into the file by a
// Checkpointer on a thread of its own, so a refresh's commits do not wait for
// it.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/shared_cell.hpp"
#include "base/thread_slot.hpp"
#include "store/bloom.hpp"
#include "store/checkpointer.hpp"
#include "store/gravity_pool.hpp"
#include "store/gravity_view.hpp"
#include "store/sqlite.hpp"
#include "store/tx.hpp"

namespace wardlet::store {

// Returned by every operation after Close.
Error ErrGravityClosed();

struct BloomCounters {
    std::uint64_t checks = 0;  // lookups screened by a present filter
    std::uint64_t skips = 0;   // of those, answered negative without the database
};

class Gravity {
public:
    ~Gravity();
    Gravity(const Gravity&) = delete;
    Gravity& operator=(const Gravity&) = delete;

    // Waits for operations in flight, then closes every connection. Later
    // lookups answer false; later Replace, Remove and Loaded fail with
    // ErrGravityClosed. Closing twice is harmless.
    Status Close();

    // The list's domains become exactly the given set (duplicates count once);
    // loaded records its size and the time. Any range of texts will do.
    template <std::ranges::input_range R>
        requires std::convertible_to<std::ranges::range_reference_t<R>, std::string_view>
    Status Replace(std::int64_t listID, const R& domains) {
        std::vector<std::string_view> views;
        if constexpr (std::ranges::sized_range<R>) views.reserve(std::ranges::size(domains));
        for (auto&& d : domains) views.emplace_back(d);
        return Replace(listID, std::move(views));
    }
    // The same over views handed over, which the call sorts in place; the
    // texts they point to are read, not copied.
    Status Replace(std::int64_t listID, std::vector<std::string_view>&& domains);

    // Deletes the list's domains and its loaded row.
    Status Remove(std::int64_t listID);
    // Remove of several lists at once: one pass over the table and one filter
    // rebuild for all of them; all go or none does.
    Status RemoveLists(std::span<const std::int64_t> listIDs);

    // List id to the number of domains stored for it.
    Result<std::map<std::int64_t, std::int64_t>> Loaded();

    // True when any of names (lower case, no trailing dot) is in any list.
    // Never fails outward: without a view, a database error is logged and
    // counts as false.
    bool Has(std::span<const std::string_view> names) const;
    // True when any of names is in one of listIDs.
    bool HasIn(std::span<const std::string_view> names,
               std::span<const std::int64_t> listIDs) const;

    BloomCounters BloomStats() const;

    // The published filter, or null while none is (after a failed rebuild).
    // For metrics and tests.
    std::shared_ptr<const BloomFilter> Bloom() const;
    // The published index beside it, or null likewise.
    std::shared_ptr<const GravityIndex> Index() const;

private:
    friend Result<std::unique_ptr<Gravity>> OpenGravity(const std::filesystem::path&,
                                                        const base::Clock&);
    Gravity(sqlite::Db writer, std::string path, std::vector<std::string> pragmas,
            const base::Clock& clock);

    // Has (scoped false) and HasIn over the published view, or the database
    // when there is none; what names the log line.
    bool ask(std::span<const std::string_view> names, std::span<const std::int64_t> listIDs,
             bool scoped, std::string_view what) const;
    // The one database question, for lookups without a view.
    bool lookup(std::span<const std::string_view> names, std::span<const std::int64_t> listIDs,
                std::string_view what) const;
    // Need the writer's lock, whose connection db is. Builds the view of the
    // committed rows from a scan of the table and publishes it.
    void rebuildView(sqlite::Db& db);
    static void releaseWriterCache(sqlite::Db& db);

    const base::Clock& clock_;

    std::mutex closeMu_;
    Writer writer_;
    // After writer_: gone before it. Null: SQLite copies the log back itself.
    std::unique_ptr<Checkpointer> checkpointer_;
    bool closed_ = false;  // under the writer's lock

    mutable GravityPool pool_;

    base::SharedCell<GravityView> view_{nullptr};  // the published view; null: none

    // The lookup counters, spread over cache-line-sized slots: each thread
    // counts in its own slot, so lookups on many threads never fight over one
    // line. BloomStats sums them.
    struct alignas(64) CounterSlot {
        std::atomic<std::uint64_t> checks{0};
        // Screened lookups that the filter could not answer (checks - skips).
        std::atomic<std::uint64_t> passed{0};
    };
    mutable base::ThreadSlots<CounterSlot, 16> counters_;
};

// Creates dir (rwxr-xr-x) with its missing parents, opens or creates
// "gravity.db" in it and builds the filter. The clock gives loaded's times.
Result<std::unique_ptr<Gravity>> OpenGravity(const std::filesystem::path& dir,
                                             const base::Clock& clock = base::systemClock());

// Renames "gravity.db" in dir, with its write-ahead log and shared-memory
// files, to "gravity.db.damaged" (and so on), replacing an earlier one, so
// that the next OpenGravity starts an empty database; gives the new path.
Result<std::filesystem::path> SetGravityAside(const std::filesystem::path& dir);

}  // namespace wardlet::store
