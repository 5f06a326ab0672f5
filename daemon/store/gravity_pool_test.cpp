#include "store/gravity_pool.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "store/gravity.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::store {
namespace {

// Lookups beyond the limit wait for a connection instead of opening more:
// however the threads interleave, only the limit's connections ever exist.
TEST(GravityPool, LookupsShareAtMostTheLimitsConnections) {
    testing::TempDir tmp;
    auto g = OpenGravity(tmp.path());
    ASSERT_TRUE(g.has_value());
    constexpr std::size_t kLimit = 2;
    GravityPool pool((tmp / "gravity.db").string(), {"PRAGMA busy_timeout=5000"}, kLimit);
    std::mutex mu;
    std::set<const GravityConn*> seen;
    std::vector<std::jthread> lookups;
    for (int t = 0; t < 6; ++t) {
        lookups.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                auto lease = pool.Acquire();
                ASSERT_TRUE(lease.has_value());
                std::string_view names[] = {"a.com"};
                EXPECT_TRUE((*lease)->Ask(names, {}).has_value());
                std::lock_guard lock(mu);
                seen.insert(&**lease);
            }
        });
    }
    lookups.clear();
    EXPECT_LE(seen.size(), kLimit);
    pool.Close();
    EXPECT_FALSE(pool.Acquire().has_value()) << "closed";
}

}  // namespace
}  // namespace wardlet::store
