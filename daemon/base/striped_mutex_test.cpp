#include "base/striped_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace wardlet::base {
namespace {

// Readers on different threads hold it at once; a writer gets in only when
// none holds it, and keeps them out while it holds it.
TEST(StripedMutex, ReadersShareItAndAWriterExcludesThem) {
    StripedMutex<4> mu;
    auto onAnotherThread = [](auto fn) { return std::async(std::launch::async, fn).get(); };
    const std::size_t mine = threadSlot() % 4;
    std::shared_lock first(mu);
    // A thread of another stripe gets in beside it (one of the same stripe
    // would wait, as on a plain mutex, so it is passed over).
    std::optional<bool> shared;
    while (!shared) shared = onAnotherThread([&]() -> std::optional<bool> {
        if (threadSlot() % 4 == mine) return std::nullopt;
        return std::shared_lock(mu, std::try_to_lock).owns_lock();
    });
    EXPECT_TRUE(*shared);
    EXPECT_FALSE(onAnotherThread([&] { return std::unique_lock(mu, std::try_to_lock).owns_lock(); }));
    first.unlock();

    EXPECT_TRUE(onAnotherThread([&] { return std::unique_lock(mu, std::try_to_lock).owns_lock(); }));
    std::unique_lock held(mu);
    for (int t = 0; t < 6; ++t)  // more threads than stripes: each one is kept out
        EXPECT_FALSE(onAnotherThread([&] { return std::shared_lock(mu, std::try_to_lock).owns_lock(); })) << t;
    held.unlock();
    EXPECT_TRUE(onAnotherThread([&] { return std::shared_lock(mu, std::try_to_lock).owns_lock(); }));
}

// Writers and readers on more threads than stripes: every reader sees the
// pair written under the exclusive lock whole.
TEST(StripedMutex, ReadersNeverSeeAHalfWrittenValue) {
    StripedMutex<2> mu;
    long a = 0, b = 0;  // written together: a == b outside the lock
    std::atomic<int> torn{0};
    {
        std::vector<std::jthread> threads;
        for (int w = 0; w < 2; ++w)
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    std::unique_lock lock(mu);
                    ++a;
                    ++b;
                }
            });
        for (int r = 0; r < 5; ++r)
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    std::shared_lock lock(mu);
                    if (a != b) ++torn;
                }
            });
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(a, 4000);
}

}  // namespace
}  // namespace wardlet::base
