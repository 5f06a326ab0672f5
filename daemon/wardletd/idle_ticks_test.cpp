/*
 * Feeds sequences of counts to IdleTicks, one per tick, and compares the whole list of answers, so
 * a missing, early or repeated signal fails.
 */
#include "wardletd/idle_ticks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace wardlet::wardletd {
namespace {

TEST(IdleTicks, SaysOncePerStretchOfUnchangedCounts) {
    struct Row {
        const char* name;
        std::vector<std::uint64_t> counts;  // one per tick
        std::vector<bool> want;
    };
    // For 5, 5, 6 the second 5 makes the stretch one tick long and the 6 resets it. Zeros count
    // from the first tick, as the remembered count starts at 0.
    const Row rows[] = {
        {"a count that never moves is idle from the start", {0, 0, 0, 0}, {false, true, false, false}},
        {"every move starts the stretch again", {5, 5, 6, 6, 7, 7, 7}, {false, false, false, false, false, false, true}},
        {"once per stretch, again after new queries", {1, 1, 1, 1, 1, 2, 2, 2}, {false, false, true, false, false, false, false, true}},
        {"a busy count never is", {1, 2, 3, 4, 5}, {false, false, false, false, false}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh object per row, since it carries the last count and stretch length between
        // ticks.
        IdleTicks idle(2);
        std::vector<bool> got;
        for (std::uint64_t c : r.counts) got.push_back(idle.Tick(c));
        EXPECT_EQ(got, r.want);
    }
}

}  // namespace
}  // namespace wardlet::wardletd
