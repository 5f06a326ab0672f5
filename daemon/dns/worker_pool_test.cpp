#include "dns/worker_pool.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <map>
#include <thread>

#include "dns/log_write_job.hpp"
#include "testing/thread_sched.hpp"

namespace wardlet::dns {
namespace {

struct FnJob : Job {
    explicit FnJob(std::function<void()> f) : f(std::move(f)) {}
    void Run() override { f(); }
    std::function<void()> f;
};

std::unique_ptr<Job> job(std::function<void()> f) { return std::make_unique<FnJob>(std::move(f)); }

TEST(WorkerPool, Defaults) {
    WorkerPool p(0, 0);
    EXPECT_EQ(p.Workers(), 4);
    EXPECT_EQ(p.Capacity(), 8192);
    p.Close();
    p.Close();  // returns at once
    EXPECT_TRUE(p.Closed());
}

TEST(WorkerPool, FullQueueDropsAndCountsWhileQueuedJobsStillRun) {
    WorkerPool p(1, 3);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::latch started(1);
    std::atomic<int> ran{0};
    ASSERT_EQ(p.Submit(job([&] {
                  started.count_down();
                  gate.wait();
                  ++ran;
              })),
              WorkerPool::Outcome::Queued);
    started.wait();  // the worker holds the first job; the queue is empty
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.Submit(job([&] { ++ran; })), WorkerPool::Outcome::Queued);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(p.Submit(job([&] { ++ran; })), WorkerPool::Outcome::Dropped);
    EXPECT_EQ(p.Dropped(), 2u);
    release.set_value();
    p.Close();
    EXPECT_EQ(ran.load(), 4);
}

TEST(WorkerPool, CloseDrainsQueuedJobsAndLaterJobsAreDroppedUncounted) {
    std::atomic<int> ran{0};
    WorkerPool p(2, 1000);
    for (int i = 0; i < 500; ++i)
        p.Submit(job([&] {
            std::this_thread::yield();
            ++ran;
        }));
    p.Close();
    EXPECT_EQ(ran.load(), 500);
    EXPECT_EQ(p.Submit(job([&] { ++ran; })), WorkerPool::Outcome::Closed);
    EXPECT_EQ(p.Dropped(), 0u);
    EXPECT_EQ(ran.load(), 500);
}

TEST(WorkerPool, SubmitRacingClose) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> ran{0}, queued{0};
        WorkerPool p(3, 64);
        std::vector<std::thread> ts;
        for (int t = 0; t < 4; ++t)
            ts.emplace_back([&] {
                for (int i = 0; i < 200; ++i)
                    if (p.Submit(job([&] { ++ran; })) == WorkerPool::Outcome::Queued) ++queued;
            });
        p.Close();
        for (auto& t : ts) t.join();
        // Every job accepted before the close ran; none after it.
        EXPECT_EQ(ran.load(), queued.load());
    }
}

TEST(WorkerPool, AJobThatThrowsKeepsTheWorker) {
    std::atomic<int> ran{0};
    WorkerPool p(1, 10);
    p.Submit(job([] { throw std::runtime_error("boom"); }));
    p.Submit(job([&] { ++ran; }));
    p.Close();
    EXPECT_EQ(ran.load(), 1);
}

// Jobs further apart than a nap: the worker sleeps once per job, deeply, rather
// than napping first and waking once more to find nothing.
TEST(WorkerPool, AWorkerGivenJobsFurtherApartThanANapSleepsOncePerJob) {
    WorkerPool p(1, 16);
    const auto runOne = [&p](std::function<void()> f) {
        std::promise<void> ran;
        ASSERT_EQ(p.Submit(job([&] {
                      f();
                      ran.set_value();
                  })),
                  WorkerPool::Outcome::Queued);
        ran.get_future().wait();
        std::this_thread::sleep_for(3 * WorkerPool::kNap);  // the worker is asleep again
    };
    pid_t worker = 0;
    runOne([&] { worker = ::gettid(); });
    runOne([] {});  // woken from a deep sleep longer than a nap
    const std::uint64_t before = testing::voluntarySwitches(worker);
    constexpr int kJobs = 20;
    for (int i = 0; i < kJobs; ++i) runOne([] {});
    const std::uint64_t slept = testing::voluntarySwitches(worker) - before;
    EXPECT_GE(slept, static_cast<std::uint64_t>(kJobs));
    EXPECT_LE(slept, static_cast<std::uint64_t>(kJobs + kJobs / 4));  // two per job before
    p.Close();
}

// Jobs from many threads, each in turn, go to one worker while it keeps up: the
// other workers sleep, so the naps that cost wake-ups are one worker's only.
TEST(WorkerPool, JobsFromManyThreadsGoToOneWorkerWhileItKeepsUp) {
    WorkerPool p(4, 64);
    constexpr int kThreads = 4, kRounds = 10;
    std::map<pid_t, int> ranOn;
    for (int round = 0; round < kRounds; ++round)
        for (int t = 0; t < kThreads; ++t)
            std::thread([&] {
                std::promise<pid_t> ran;
                ASSERT_EQ(p.Submit(job([&] { ran.set_value(::gettid()); })), WorkerPool::Outcome::Queued);
                ++ranOn[ran.get_future().get()];
            }).join();
    p.Close();
    int most = 0;
    for (const auto& [tid, n] : ranOn) most = std::max(most, n);
    // A submitter that meets the first queue's lock held at that moment takes
    // another queue, which may happen now and then.
    EXPECT_GE(most, kThreads * kRounds * 9 / 10);
}

TEST(LogWriteJob, SlowQueryLineAndHook) {
    struct Row {
        const char* name;
        int slowMs;
        double millis;
        bool logged;
    };
    const Row rows[] = {
        {"at the threshold", 150, 150.0, true},
        {"just below", 150, 149.9, false},
        {"off", 0, 5000, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        model::Query q;
        q.Domain = "example.com";
        q.QType = "A";
        q.Millis = r.millis;
        QueryBatch batch;
        batch.Queries = {q};
        batch.Via = {"upstream 192.0.2.1:53"};
        int hooked = 0;
        const QueryHook hook = [&](std::span<const model::Query> got) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], q);
            ++hooked;
        };
        ::testing::internal::CaptureStderr();
        SlowQueryLog slowLog(base::systemClock());
        LogWriteJob{.SlowMs = r.slowMs, .OnQuery = hook, .SlowLog = &slowLog}.Run(batch);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(hooked, 1);
        if (r.logged)
            EXPECT_NE(err.find("slow query: A example.com took 150 ms (upstream 192.0.2.1:53)\n"),
                      std::string::npos)
                << err;
        else
            EXPECT_EQ(err, "");
    }
    QueryBatch one;
    one.Queries = {model::Query{}};
    one.Via = {"cache"};
    const QueryHook none;
    LogWriteJob{.SlowMs = 0, .OnQuery = none, .SlowLog = nullptr}.Run(one);  // an unset hook is skipped
}

}  // namespace
}  // namespace wardlet::dns
