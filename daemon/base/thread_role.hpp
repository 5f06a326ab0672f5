#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/thread_name.hpp"

namespace wardlet::base {

// What a thread does, for the scheduler. A DNS listener is idle most of the time
// and must get a CPU the moment a datagram wakes it; the query log's writer,
// scoring and maintenance do bulk work that can wait a few hundred microseconds.
// Under the default policy a woken listener may wait for a busy thread's whole
// slice (milliseconds), which is what a client sees as the tail of its latency.
enum class ThreadRole {
    // Answers clients: runs with a short slice, so on waking it preempts a
    // thread in the middle of a longer one instead of queueing behind it. Its
    // share of the CPU under contention is unchanged.
    Serving,
    // Bulk work: never preempts another thread on waking (SCHED_BATCH), with
    // the same share of the CPU under contention, so the writer still keeps up
    // at full load. Threads it starts inherit the role.
    Background,
};

// The slice a serving thread asks for: shorter than the default (about 3 ms), so
// it preempts, and as long as nearly every burst of a listener's work (a batch of
// datagrams and the lookups it ends: 70 us typically, 300 us at the 99th
// percentile), so a burst is rarely cut short.
inline constexpr std::chrono::microseconds kServingSlice{300};

// Gives the calling thread its role. Best effort: where the system has no such
// setting, or refuses it, the thread keeps the default.
void setThreadRole(ThreadRole role);

// Starts fn (taking the thread's stop token, or nothing) on a thread of
// background work with that name.
template <class F>
std::jthread startBackgroundThread(std::string_view name, F fn) {
    return std::jthread(
        [name = std::string(name), fn = std::move(fn)](std::stop_token stop) mutable {
            setThreadName(name);
            setThreadRole(ThreadRole::Background);
            if constexpr (std::is_invocable_v<F&, std::stop_token>) {
                fn(std::move(stop));
            } else {
                fn();
            }
        });
}

}  // namespace wardlet::base
