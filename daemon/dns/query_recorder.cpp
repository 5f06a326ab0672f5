/*
 * Carries recorded queries in batches from the answering threads to the slow-query log and the
 * hook. Add fills a slot's batch; once full, or old enough at a tick, it goes through handOver
 * onto the queue, and recordQueued runs a LogWriteJob over each queued batch. Emptied batches
 * return to the slots through spare_. Locks nest in one order: a slot's mu or recordMu_ first,
 * then qmu_.
 */
#include "dns/query_recorder.hpp"

#include <algorithm>
#include <exception>

#include "base/log.hpp"
#include "base/stop_wait.hpp"
#include "base/thread_name.hpp"
#include "base/thread_role.hpp"
#include "base/thread_slot.hpp"

namespace wardlet::dns {

QueryRecorder::QueryRecorder(Options options) : opt_(std::move(options)), slowLog_(opt_.Clock) {
    if (!opt_.Background) return;
    thread_ = std::jthread([this](std::stop_token stop) {
        base::setThreadName("query-recorder");
        base::setThreadRole(base::ThreadRole::Background);
        // Ticks in a row without work before dozing: 1000 ms / 5 ms gives 200. The minimum of 1
        // covers an IdleAfter shorter than MaxAge.
        const auto idleTicks = std::max<std::int64_t>(1, opt_.IdleAfter / opt_.MaxAge);
        std::int64_t idle = 0;
        while (base::SleepFor(stop, opt_.MaxAge)) {
            if (tick()) {
                idle = 0;
            } else if (++idle >= idleTicks) {
                idle = 0;
                doze(stop);
            }
        }
    });
}

QueryRecorder::~QueryRecorder() { Close(); }

void QueryRecorder::Add(model::Query q, std::string via) {
    Slot& s = slots_[base::threadSlot() % kSlots];
    bool opened = false;
    {
        std::lock_guard lock(s.mu);
        // Close has already emptied this slot, so a record kept now would stay there unrecorded.
        if (s.closed) return;
        opened = s.batch.empty();
        if (opened) {
            s.opened = opt_.Clock.Now();
            s.batch.Queries.reserve(opt_.Batch);
            s.batch.Via.reserve(opt_.Batch);
        }
        s.batch.Queries.push_back(std::move(q));
        s.batch.Via.push_back(std::move(via));
        if (s.batch.size() >= opt_.Batch) handOver(s.batch);
    }
    // Every batch a dozing recorder would miss opens on an empty slot.
    if (opened && dozing_.load(std::memory_order_relaxed)) wake();
}

// Passing through dozeMu_ between clearing the flag and notifying closes a gap: doze may have seen
// the flag still set but not yet be waiting, and a notify sent then would be lost.
void QueryRecorder::wake() {
    if (!dozing_.exchange(false)) return;  // another record woke it
    { std::lock_guard lock(dozeMu_); }     // the recorder is waiting, or has not looked yet
    dozeCv_.notify_one();
}

void QueryRecorder::doze(std::stop_token stop) {
    dozing_.store(true, std::memory_order_relaxed);
    // A record added before the flag was set is found here.
    if (tick()) {
        dozing_.store(false, std::memory_order_relaxed);
        return;
    }
    std::unique_lock lock(dozeMu_);
    dozeCv_.wait(lock, stop, [this] { return !dozing_.load(); });
}

// Leaves batch empty whether it was queued or dropped, so the slot can go on filling it.
void QueryRecorder::handOver(QueryBatch& batch) {
    const std::size_t n = batch.size();
    {
        std::lock_guard lock(qmu_);
        // A batch is queued or dropped whole: with Capacity 4 and 4 records queued, a batch of 2
        // is lost entirely.
        if (queued_ + n <= opt_.Capacity) {
            queued_ += n;
            queue_.push_back(std::move(batch));
            if (spare_.empty()) {
                batch = QueryBatch{};
            } else {
                batch = std::move(spare_.back());
                spare_.pop_back();
            }
            return;
        }
    }
    dropped_.fetch_add(n, std::memory_order_relaxed);
    batch.clear();
}

void QueryRecorder::Tick() { (void)tick(); }

bool QueryRecorder::tick() {
    const auto now = opt_.Clock.Now();
    bool held = false;
    for (Slot& s : slots_) {
        std::lock_guard lock(s.mu);
        if (!s.batch.empty() && now - s.opened >= opt_.MaxAge) handOver(s.batch);
        // A batch still too young counts as held, which keeps the recorder from dozing off on it.
        held = held || !s.batch.empty();
    }
    recordQueued();
    slowLog_.Tick();
    return held || slowLog_.Counting();
}

void QueryRecorder::recordQueued() {
    std::lock_guard recording(recordMu_);
    {
        std::lock_guard lock(qmu_);
        // Only the swap needs qmu_; the hook runs after it is released, so a slow hook doesn't
        // block a thread handing over its batch.
        taken_.swap(queue_);
        queued_ = 0;
    }
    const LogWriteJob job{.SlowMs = opt_.SlowMs, .OnQuery = opt_.OnQuery, .SlowLog = &slowLog_};
    for (QueryBatch& b : taken_) {
        // A hook that throws must not lose the batches after it.
        try {
            job.Run(b);
        } catch (const std::exception& e) {
            base::logf("query recorder: {}", e.what());
        }
    }
    // Clearing destroys the records before qmu_ is taken again and keeps the arrays' capacity for
    // the next records.
    for (QueryBatch& b : taken_) b.clear();
    {
        std::lock_guard lock(qmu_);
        for (QueryBatch& b : taken_) {
            if (spare_.size() == kSpares) break;
            spare_.push_back(std::move(b));
        }
    }
    taken_.clear();
}

void QueryRecorder::Close() {
    std::lock_guard closing(closeMu_);
    if (closed_) return;
    closed_ = true;
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    // A slot is closed under the same lock that empties it, so a concurrent Add either gets its
    // record in before this last handover or drops it.
    for (Slot& s : slots_) {
        std::lock_guard lock(s.mu);
        s.closed = true;
        if (!s.batch.empty()) handOver(s.batch);
    }
    recordQueued();
    slowLog_.Finish();
}

}  // namespace wardlet::dns
