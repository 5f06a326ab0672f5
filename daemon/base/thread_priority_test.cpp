/*
 * Checks that the nice value changes for the calling thread alone, by comparing two threads of one
 * process.
 */
#include "base/thread_priority.hpp"

#include <gtest/gtest.h>

#include <thread>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace wardlet::base {
namespace {

#if defined(__linux__)
int ownNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

// Only the calling thread yields its share; the others keep theirs.
TEST(YieldCpuShare, RaisesTheCallingThreadsNiceValueOnly) {
    const int before = ownNice();
    int inside = 0, after = 0;
    std::thread t([&] {
        const int start = ownNice();
        yieldCpuShare(3);
        inside = ownNice() - start;
    });
    t.join();
    after = ownNice();
    // The new thread starts at its creator's value. From 0 it rises by 3; from 18 the cap of 19
    // leaves a rise of 1.
    EXPECT_EQ(inside, before + 3 > 19 ? 19 - before : 3);
    EXPECT_EQ(after, before);
}
#endif

}  // namespace
}  // namespace wardlet::base
