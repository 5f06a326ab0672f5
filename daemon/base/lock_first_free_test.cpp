/*
 * Runs lockFirstFree over four queues, some locked by another thread and some refusing work, and
 * checks the index, the lock handed back and that the queues passed over are free again. Each row
 * builds fresh queues and marks the full ones before the holder's thread starts; that thread keeps
 * its locks until the row's checks are over.
 */
#include "base/lock_first_free.hpp"

#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wardlet::base {
namespace {

struct Queue {
    std::mutex mu;
    bool room = true;
};

// Holds the given queues' locks on a thread of its own (a lock's owner may not
// try it) until the test is done with them.
class Holder {
public:
    Holder(std::array<Queue, 4>& qs, std::vector<std::size_t> held) : thread_([&qs, held, this] {
        std::vector<std::unique_lock<std::mutex>> locks;
        for (std::size_t i : held) locks.emplace_back(qs[i].mu);
        locked_.count_down();
        done_.wait();
    }) {
        // Returns only once the thread has its locks; otherwise a row could find a queue free that
        // it lists as held.
        locked_.wait();
    }
    ~Holder() {
        // The thread sleeps on done_, so joining before the count down would hang.
        done_.count_down();
        thread_.join();
    }

private:
    // Both latches are declared before thread_ so that they exist when the thread starts using
    // them.
    std::latch locked_{1};
    std::latch done_{1};
    std::thread thread_;
};

TEST(LockFirstFree, TakesTheFirstQueueFromItsOwnOnWhoseLockIsFreeAndThatTakesIt) {
    struct Row {
        std::string name;
        std::size_t first;
        std::vector<std::size_t> held;
        std::vector<std::size_t> full;
        std::size_t want;  // 4: none
    };
    const std::vector<Row> rows = {
        {"its own, free", 1, {}, {}, 1},
        {"its own held: the next", 1, {1}, {}, 2},
        {"wraps round", 3, {3}, {}, 0},
        {"held and full ones passed over", 0, {0, 2}, {1}, 3},
        {"every lock held", 2, {0, 1, 2, 3}, {}, 4},
        {"the free ones full", 0, {0, 1}, {2, 3}, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::array<Queue, 4> qs;
        for (std::size_t i : r.full) qs[i].room = false;
        // Declared after qs, so it is destroyed first and the mutexes are unlocked before they go.
        Holder holder(qs, r.held);
        std::unique_lock<std::mutex> lock;
        const std::size_t got = lockFirstFree(
            qs.size(), r.first, [&](std::size_t i) -> Queue& { return qs[i]; },
            [](const Queue& q) { return q.room; }, lock);
        EXPECT_EQ(got, r.want);
        if (got < qs.size()) {
            EXPECT_TRUE(lock.owns_lock());
            EXPECT_EQ(lock.mutex(), &qs[got].mu);
        } else {
            EXPECT_FALSE(lock.owns_lock());
        }
        // Every queue passed over is left unlocked.
        lock = {};
        for (std::size_t i = 0; i < qs.size(); ++i) {
            bool held = false;
            for (std::size_t h : r.held) held = held || h == i;
            // The holder still has these locks, so trying them would fail.
            if (held) continue;
            std::unique_lock again(qs[i].mu, std::try_to_lock);
            EXPECT_TRUE(again.owns_lock()) << "queue " << i;
        }
    }
}

}  // namespace
}  // namespace wardlet::base
