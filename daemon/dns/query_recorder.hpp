#pragma once

// Recorded queries taken off the answering threads without waking anyone.
//
// Public API (namespace wardlet::dns):
//   QueryRecorder(options)   starts the recorder thread (unless Background is false)
//     Add(query, via)        on an answering thread: appends to that thread's batch
//     Tick()                 takes the batches older than MaxAge, records what is queued
//     Close()                hands every batch over and records it; later Adds are dropped
//     Dropped()              records lost because the queue was full
//
// Each answering thread appends to a batch of its own (one of kSlots, picked by
// base::threadSlot(), behind a lock that only the recorder's sweep shares). A
// full batch moves onto the recorder's queue; the recorder thread wakes every
// MaxAge, takes every batch at least that old off the answering threads and
// records the queue (the slow-query lines, then the OnQuery hook per batch).
// So an answering thread neither wakes a thread nor allocates per query, and
// each thread's records reach the hook in the order it recorded them. After
// IdleAfter with nothing to record the recorder stops ticking and sleeps until
// a record comes: an idle daemon wakes no cpu for it, and only the first record
// after such a quiet spell wakes the recorder. The
// queue holds at most Capacity records; a batch beyond that is dropped and
// counted (overload only). Recorded batches come back emptied as the next
// ones (kSpares at most), so their arrays are not allocated on one thread and
// freed on another for every Batch queries.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "dns/log_write_job.hpp"
#include "dns/slow_query_log.hpp"
#include "model/query.hpp"

namespace wardlet::dns {

class QueryRecorder {
public:
    struct Options {
        int SlowMs = 150;  // 0 or less: no slow-query line
        QueryHook OnQuery;
        const base::Clock& Clock = base::systemClock();  // ages the batches
        std::size_t Batch = 256;
        std::chrono::milliseconds MaxAge{5};
        std::chrono::milliseconds IdleAfter{1000};
        std::size_t Capacity = 32768;
        // False: no thread; the owner calls Tick (tests, on virtual time).
        bool Background = true;
    };

    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kSpares = 16;

    explicit QueryRecorder(Options options);
    ~QueryRecorder();
    QueryRecorder(const QueryRecorder&) = delete;
    QueryRecorder& operator=(const QueryRecorder&) = delete;

    void Add(model::Query q, std::string via);
    void Tick();
    void Close();
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct alignas(64) Slot {
        std::mutex mu;
        QueryBatch batch;
        base::Clock::time_point opened;
        bool closed = false;
    };

    // Called with the slot's lock held, so a slot's batches queue in order.
    void handOver(QueryBatch& batch);
    void recordQueued();
    // Tick's work; false when nothing is left to record at a later tick.
    bool tick();
    // The recorder thread's sleep until the next record (or stop).
    void doze(std::stop_token stop);
    void wake();

    const Options opt_;
    SlowQueryLog slowLog_;  // recorder thread (and Close) only
    std::array<Slot, kSlots> slots_;
    std::mutex qmu_;
    std::vector<QueryBatch> queue_;  // guarded by qmu_
    std::size_t queued_ = 0;         // records in queue_; guarded by qmu_
    std::vector<QueryBatch> spare_;  // emptied batches to fill again; guarded by qmu_
    std::mutex recordMu_;            // one recording pass at a time
    std::vector<QueryBatch> taken_;  // guarded by recordMu_
    std::atomic<std::uint64_t> dropped_{0};
    // Set by the dozing recorder before its last look at the slots; an Add that
    // opens a batch after that look finds it set (through the slot's lock).
    std::atomic<bool> dozing_{false};
    std::mutex dozeMu_;
    std::condition_variable_any dozeCv_;
    std::mutex closeMu_;
    bool closed_ = false;  // guarded by closeMu_
    std::jthread thread_;  // last: stopped before the members it uses go
};

}  // namespace wardlet::dns
