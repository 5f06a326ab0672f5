/*
 * Checks the eviction order, the parent walk and the zero limit on one thread, then lets readers
 * run against a busy writer. The threaded test looks for matches that were never added and for the
 * right survivors at the end.
 */
#include "blocklist/run_time_blocks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace wardlet::blocklist {
namespace {

using Strings = std::vector<std::string>;

TEST(RunTimeBlocks, KeepsTheNewestUpToItsLimit) {
    RunTimeBlocks b(3);
    EXPECT_FALSE(b.walkMatch("a.example"));
    for (const char* n : {"a.example", "b.example", "a.example", "c.example", "d.example"}) b.insert(n);
    // The second a.example is refused and does not renew its age, so adding d.example at the limit
    // of 3 drops a.example.
    EXPECT_EQ(b.names(), (Strings{"b.example", "c.example", "d.example"}));
    EXPECT_EQ(b.size(), 3u);
    EXPECT_FALSE(b.contains("a.example"));
    EXPECT_EQ(b.walkMatch("x.y.c.example"), "c.example");
    EXPECT_EQ(b.walkMatch("example"), std::nullopt);
    EXPECT_FALSE(b.insert("d.example"));
    b.clear();
    EXPECT_EQ(b.size(), 0u);
    EXPECT_FALSE(b.contains("d.example"));
    EXPECT_TRUE(b.insert("d.example"));

    RunTimeBlocks none(0);
    EXPECT_FALSE(none.insert("a.example"));
    EXPECT_FALSE(none.contains("a.example"));
}

TEST(RunTimeBlocks, ReadersSeeOnlyWhatWasAdded) {
    RunTimeBlocks b(500);
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                // Neither this name nor a parent of it is ever inserted, so a single match is an
                // error.
                if (b.walkMatch("www.never.example")) ++wrong;
                (void)b.walkMatch("x.n7.example");
            }
        });
    }
    for (int i = 0; i < 5000; ++i) b.insert("n" + std::to_string(i) + ".example");
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(b.size(), 500u);
    // Of n0 to n4999 the last 500 remain, which makes n4500 the oldest.
    EXPECT_EQ(b.names().front(), "n4500.example");
}

}  // namespace
}  // namespace wardlet::blocklist
