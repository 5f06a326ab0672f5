/*
 * Checks that FairMutex serves a waiting thread before the one that just released it.
 */
#include "store/tx.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace wardlet::store {
namespace {

using namespace std::chrono_literals;

TEST(FairMutex, AWaiterGoesBeforeTheReleasingThreadTakesItAgain) {
    FairMutex mu;
    std::atomic<bool> asking{false}, got{false};
    mu.lock();
    std::jthread other([&] {
        asking = true;
        mu.lock();
        got = true;
        mu.unlock();
    });
    while (!asking) std::this_thread::yield();
    std::this_thread::sleep_for(20ms);  // let it queue up
    mu.unlock();
    // This thread held ticket 0 and now draws 2; the waiter has 1, so it must set got before this
    // call returns.
    mu.lock();
    EXPECT_TRUE(got) << "the releasing thread took the lock back first";
    mu.unlock();
}

}  // namespace
}  // namespace wardlet::store
