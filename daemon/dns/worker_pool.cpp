#include "dns/worker_pool.hpp"

#include <algorithm>
#include <exception>

#include "base/lock_first_free.hpp"
#include "base/log.hpp"
#include "base/thread_name.hpp"
#include "base/thread_role.hpp"

namespace wardlet::dns {

namespace {

// Jobs a worker takes at once: its queue's lock is taken once per batch, not
// per job, and a batch under way holds few places of the queue's capacity.
constexpr std::size_t kBatch = 64;

}  // namespace

WorkerPool::WorkerPool(int workers, int queueSize) {
    if (workers <= 0) workers = 4;
    if (queueSize <= 0) queueSize = 8192;
    capacity_ = queueSize;
    // Every queue gets at least one place; the places add up to the capacity
    // whenever it is at least the worker count.
    for (int i = 0; i < workers; ++i) {
        auto q = std::make_unique<Queue>();
        int places = queueSize / workers + (i < queueSize % workers ? 1 : 0);
        q->ring.resize(static_cast<std::size_t>(std::max(places, 1)));
        queues_.push_back(std::move(q));
    }
    threads_.reserve(queues_.size());
    for (auto& q : queues_) {
        threads_.emplace_back([this, &q = *q] {
            base::setThreadName("dns-worker");
            base::setThreadRole(base::ThreadRole::Background);
            work(q);
        });
    }
}

WorkerPool::~WorkerPool() { Close(); }

WorkerPool::Outcome WorkerPool::Submit(std::unique_ptr<Job> job) {
    const std::size_t n = queues_.size();
    // Every submitter starts at the first queue, so under a steady load one
    // worker takes the jobs, a batch at each nap's end, and the others sleep:
    // a nap costs a wake-up on the cpus that answer queries, whatever it finds.
    constexpr std::size_t first = 0;
    const auto at = [this](std::size_t i) -> Queue& { return *queues_[i]; };
    // Takes the job, or turns it away as closed.
    const auto answers = [](const Queue& q) { return q.closed || q.size < q.ring.size(); };
    // First a queue whose lock nobody holds now: a worker preempted while it holds
    // its own would hold up the answering thread waiting for it. Only when none is
    // free, each in turn, waiting for its lock.
    std::unique_lock<std::mutex> lock;
    std::size_t k = base::lockFirstFree(n, first, at, answers, lock);
    for (std::size_t i = 0; k == n && i < n; ++i) {
        const std::size_t next = (first + i) % n;
        lock = std::unique_lock(at(next).mu);
        if (answers(at(next))) k = next;
        else lock.unlock();
    }
    if (k == n) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return Outcome::Dropped;
    }
    Queue& q = at(k);
    if (q.closed) return Outcome::Closed;
    q.ring[(q.head + q.size) % q.ring.size()] = std::move(job);
    ++q.size;
    const bool wake = q.deepSleep;
    q.deepSleep = false;
    lock.unlock();
    if (wake) q.ready.notify_one();
    return Outcome::Queued;
}

void WorkerPool::work(Queue& q) {
    const auto ready = [&] { return q.size > 0 || q.closed; };
    // The last deep sleep outlasted a nap: jobs come further apart than kNap, so a
    // nap would only end empty, one more wake-up on a cpu the answering threads want.
    bool sparse = false;
    // Up to kBatch jobs taken under one lock, then run.
    std::vector<std::unique_ptr<Job>> batch;
    batch.reserve(std::min(q.ring.size(), kBatch));
    for (;;) {
        {
            std::unique_lock lock(q.mu);
            if (!sparse && !ready()) q.ready.wait_for(lock, kNap, ready);
            if (!ready()) {
                q.deepSleep = true;
                const auto asleep = std::chrono::steady_clock::now();
                q.ready.wait(lock, ready);
                sparse = std::chrono::steady_clock::now() - asleep > kNap;
                q.deepSleep = false;
            }
            if (q.size == 0) return;  // closed and drained
            for (; q.size > 0 && batch.size() < kBatch; --q.size) {
                batch.push_back(std::move(q.ring[q.head]));
                q.head = (q.head + 1) % q.ring.size();
            }
        }
        for (auto& job : batch) {
            // A job that throws must not take its worker with it.
            try {
                job->Run();
            } catch (const std::exception& e) {
                base::logf("dns worker job: {}", e.what());
            }
        }
        batch.clear();
    }
}

void WorkerPool::Close() {
    std::lock_guard closing(closeMu_);
    if (closed_.exchange(true, std::memory_order_acq_rel)) return;
    for (auto& q : queues_) {
        {
            std::lock_guard lock(q->mu);
            q->closed = true;
        }
        q->ready.notify_all();
    }
    for (auto& t : threads_) t.join();
}

}  // namespace wardlet::dns
