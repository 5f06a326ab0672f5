#pragma once

// The slow-query log lines, at most two a minute however many queries are
// slow (a dead upstream makes every one of them slow): the first slow query
// of a minute gets its own line, "slow query: A example.com took 1500 ms
// (upstream 192.0.2.1:53)"; the others of that minute are counted, and when
// the minute ends (or the next slow query comes first), one line sums them up: "slow
// queries: 812 more in the last minute, slowest A example.org took 2503 ms
// (192.0.2.1:53)", naming the upstream that answered the slowest one (or, when
// none did, the one asked last), or "no answer" when no upstream was asked.
// Safe for use from every worker thread; time from the clock given.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "model/query.hpp"

namespace wardlet::dns {

class SlowQueryLog {
public:
    static constexpr std::chrono::minutes kWindow{1};

    explicit SlowQueryLog(const base::Clock& clock) : clock_(clock) {}

    // One query found slow, with the label of how it was answered.
    void Report(const model::Query& q, std::string_view via);
    // Writes the summing line of a minute that has ended, so a busy minute
    // followed by quiet still gets it; the next slow query opens a new one.
    void Tick();
    // A minute is open: a later Tick may have its summing line to write.
    bool Counting();
    // Writes what the current minute has counted so far (at shutdown).
    void Finish();

private:
    // The summing line of the counted queries, emptied; "" when none. Under mu_.
    std::string takeSummary();

    const base::Clock& clock_;
    std::mutex mu_;  // guards the five below
    std::optional<base::Clock::time_point> windowStart_;
    int more_ = 0;  // slow queries of the window after its first
    model::Query slowest_;  // of those
    std::string slowestResolver_;  // the resolver its via label names
};

}  // namespace wardlet::dns
