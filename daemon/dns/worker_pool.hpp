#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wardlet::dns {

// Work that follows an answer (cache writes).
class Job {
public:
    virtual ~Job() = default;
    virtual void Run() = 0;
};

// A few worker threads behind a bounded queue that never blocks the submitter:
// a full queue drops the job and counts it. The capacity is split over one
// queue per worker. Every submitter tries the first queue first, and the
// others in turn only when that one is full or its lock is held at that moment
// (it never waits for a lock while another queue's is free): under a steady
// load one worker takes the jobs and only its naps cost wake-ups, while the
// others take what spills over. A worker takes the jobs queued, up to a batch,
// under one lock. Jobs run in queue order per worker, with no order between
// workers.
//
// Waking a sleeping thread costs a system call, too much to pay per query. A
// worker that ran out of jobs first naps for at most kNap, during which
// submitters do not wake it (it finds their jobs when the nap ends); only a
// worker that found nothing after its nap sleeps deeply and is woken by the
// next job. Under load jobs are therefore picked up in batches without wake-ups.
// When jobs come further apart than a nap (its last deep sleep lasted longer),
// the worker skips the nap, which could only end empty, and sleeps deeply at
// once: one wake-up per job instead of two on the cpus that answer queries.
class WorkerPool {
public:
    // workers <= 0 means 4; queueSize <= 0 means 8192. Workers start at once.
    WorkerPool(int workers, int queueSize);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    enum class Outcome { Queued, Dropped, Closed };

    static constexpr std::chrono::milliseconds kNap{1};

    // Queues the job without waiting. A full queue drops and counts it; a job
    // that meets a closing or closed pool is dropped uncounted.
    Outcome Submit(std::unique_ptr<Job> job);

    // Stops taking jobs, runs the queued ones and joins the workers. Later
    // calls return at once.
    void Close();

    bool Closed() const { return closed_.load(std::memory_order_acquire); }
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
    int Workers() const { return static_cast<int>(queues_.size()); }
    int Capacity() const { return capacity_; }

private:
    // A fixed ring of jobs; guarded by mu.
    struct alignas(64) Queue {
        std::mutex mu;
        std::condition_variable ready;
        std::vector<std::unique_ptr<Job>> ring;
        std::size_t head = 0;
        std::size_t size = 0;
        bool closed = false;
        bool deepSleep = false;  // the worker waits for a wake-up, not for its nap to end
    };

    void work(Queue& q);

    int capacity_;
    std::vector<std::unique_ptr<Queue>> queues_;
    std::vector<std::thread> threads_;
    std::mutex closeMu_;
    std::atomic<bool> closed_{false};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace wardlet::dns
