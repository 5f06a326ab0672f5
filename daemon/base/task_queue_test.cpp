#include "base/task_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace wardlet::base {
namespace {

TEST(TaskQueue, RunsInOrderAndDrainsWhenDestroyed) {
    std::vector<int> ran;  // only the worker touches it until the queue is gone
    {
        TaskQueue q(100);
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(q.Post([&ran, i] { ran.push_back(i); }));
    }
    ASSERT_EQ(ran.size(), 50u);
    EXPECT_EQ(ran.front(), 0);
    EXPECT_EQ(ran.back(), 49);
}

TEST(TaskQueue, AFullQueueDropsAndCounts) {
    std::mutex gate;
    gate.lock();
    std::atomic<int> ran{0};
    {
        TaskQueue q(2);
        int accepted = 0;
        for (int i = 0; i < 10; ++i) {
            if (q.Post([&] {
                    std::lock_guard lock(gate);
                    ran.fetch_add(1);
                }))
                ++accepted;
        }
        // The worker holds at most one task and the queue two.
        EXPECT_LE(accepted, 3);
        EXPECT_EQ(q.Dropped(), static_cast<std::uint64_t>(10 - accepted));
        gate.unlock();
    }
    EXPECT_GE(ran.load(), 2);
    EXPECT_LE(ran.load(), 3);
}

// Holds the worker inside one task until let go.
struct Blocker {
    std::promise<void> started, release;
    std::shared_future<void> go = release.get_future().share();
    std::function<void()> task() {
        return [this] {
            started.set_value();
            go.wait();
        };
    }
};

// Runs one task through the queue and waits for it: what the worker logs
// before taking it is written by then.
void drain(TaskQueue& q) {
    auto ran = std::make_shared<std::promise<void>>();  // lives as long as the task
    ASSERT_TRUE(q.Post([ran] { ran->set_value(); }));
    ran->get_future().wait();
}

// Fills a queue of one behind a held worker, drops n more, then lets the
// worker run the queued task (what it logs before taking it is written then).
void dropBehind(TaskQueue& q, int n) {
    Blocker b;
    ASSERT_TRUE(q.Post(b.task()));
    b.started.get_future().wait();
    auto ran = std::make_shared<std::promise<void>>();
    ASSERT_TRUE(q.Post([ran] { ran->set_value(); }));
    for (int i = 0; i < n; ++i) EXPECT_FALSE(q.Post([] {}));
    b.release.set_value();
    ran->get_future().wait();
}

TEST(TaskQueue, ANamedQueueLogsItsDropsAtMostOnceAMinute) {
    FakeClock clock;
    ::testing::internal::CaptureStderr();
    {
        TaskQueue q(1, {.name = "hook tasks", .clock = &clock});
        dropBehind(q, 2);  // logged at once
        dropBehind(q, 3);  // held back: a minute has not passed
        clock.Advance(TaskQueue::kReportEvery);
        drain(q);
        dropBehind(q, 4);  // held back until the queue closes
        EXPECT_EQ(q.Dropped(), 9u);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> want = {"hook tasks: queue full (1 tasks), 2 dropped\n",
                                           "hook tasks: queue full (1 tasks), 3 dropped\n",
                                           "hook tasks: queue full (1 tasks), 4 dropped\n"};
    std::size_t at = 0;
    for (const auto& line : want) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in\n" << log;
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

TEST(TaskQueue, AQueueWithoutANameLogsNothing) {
    ::testing::internal::CaptureStderr();
    {
        TaskQueue q(1);
        dropBehind(q, 2);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace wardlet::base
