#include "base/task_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace wardlet::base
