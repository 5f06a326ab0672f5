/*
 * Checks which scheduling policy, slice and nice value a thread ends up with after setThreadRole.
 * Each case runs on a new thread through on(), because these settings stick to a thread and pass
 * to those it starts; the main test thread therefore keeps its own. Expected default slices come
 * from an untouched thread, not from a constant.
 */
#include "base/thread_role.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "testing/thread_sched.hpp"

namespace wardlet::base {
namespace {

using testing::ThreadSched;
using testing::threadSched;

// What fn leaves of the scheduling of a fresh thread it runs on.
ThreadSched on(const std::function<void()>& fn) {
    ThreadSched got;
    // The settings are read on the thread itself before it ends; join makes the write to got
    // visible here.
    std::thread([&] {
        fn();
        got = threadSched();
    }).join();
    return got;
}

constexpr std::uint64_t kServingNs = std::chrono::nanoseconds(kServingSlice).count();

TEST(ThreadRole, SetsPolicyAndSliceAndKeepsTheNiceValue) {
    const ThreadSched fresh = on([] {});
    // setThreadRole leaves policies other than SCHED_OTHER and SCHED_BATCH alone, so the rows
    // below hold only if threads start out with the normal policy.
    ASSERT_EQ(fresh.policy, SCHED_OTHER);
    // Kernels without per-thread slices report none; the policy is still checked.
    const bool slices = fresh.sliceNs != 0;
    const auto nice = [](int n) {
        return [n] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), n); };
    };
    struct Row {
        std::string name;
        std::function<void()> before;
        ThreadRole role;
        int policy;
        std::uint64_t sliceNs;
        int nice;
    };
    // The two "after" rows show that a role fully replaces the earlier one: going to Background
    // must also bring back the default slice, not keep the serving one.
    const Row rows[] = {
        {"serving", [] {}, ThreadRole::Serving, SCHED_OTHER, kServingNs, 0},
        {"background", [] {}, ThreadRole::Background, SCHED_BATCH, fresh.sliceNs, 0},
        {"serving after background", [] { setThreadRole(ThreadRole::Background); },
         ThreadRole::Serving, SCHED_OTHER, kServingNs, 0},
        {"background after serving", [] { setThreadRole(ThreadRole::Serving); },
         ThreadRole::Background, SCHED_BATCH, fresh.sliceNs, 0},
        {"a raised nice value stays (background)", nice(5), ThreadRole::Background, SCHED_BATCH,
         fresh.sliceNs, 5},
        {"a raised nice value stays (serving)", nice(3), ThreadRole::Serving, SCHED_OTHER,
         kServingNs, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ThreadSched got = on([&] {
            r.before();
            setThreadRole(r.role);
        });
        EXPECT_EQ(got.policy, r.policy);
        if (slices) {
            EXPECT_EQ(got.sliceNs, r.sliceNs);
        }
        EXPECT_EQ(got.nice, r.nice);
    }
}

TEST(ThreadRole, ThreadsStartedByABackgroundThreadAreBackground) {
    ThreadSched child;
    on([&] {
        setThreadRole(ThreadRole::Background);
        // The child sets no role itself, so what it reports can only be inherited.
        std::thread([&] { child = threadSched(); }).join();
    });
    EXPECT_EQ(child.policy, SCHED_BATCH);
}

TEST(ThreadRole, APolicyChosenOutsideStays) {
    const ThreadSched got = on([] {
        sched_param none{};
        // The idle policy stands for one picked before the daemon's code runs; asking for Serving
        // must then change nothing.
        ASSERT_EQ(::sched_setscheduler(0, SCHED_IDLE, &none), 0);
        setThreadRole(ThreadRole::Serving);
    });
    EXPECT_EQ(got.policy, SCHED_IDLE);
}

}  // namespace
}  // namespace wardlet::base
