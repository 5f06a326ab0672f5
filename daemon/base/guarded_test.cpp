/*
 * Runs two writers and a reader against one guarded vector to show that no push is lost.
 */
#include "base/guarded.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace wardlet::base {
namespace {

TEST(Guarded, HoldersSerialiseWritersAndReaders) {
    Guarded<std::vector<int>, std::shared_mutex> values;
    auto writer = [&] {
        for (int i = 0; i < 1000; ++i) values.lock()->push_back(i);
    };
    std::size_t seen = 0;
    auto reader = [&] {
        for (int i = 0; i < 1000; ++i) {
            // The named holder keeps the shared lock until the end of the iteration.
            auto v = values.lockShared();
            seen = std::max(seen, v->size());
        }
    };
    {
        // The jthreads join at the closing brace, so the checks below see finished work.
        std::jthread a(writer), b(writer), c(reader);
    }
    EXPECT_EQ(values.lockShared()->size(), 2000u);
    EXPECT_LE(seen, 2000u);
}

}  // namespace
}  // namespace wardlet::base
