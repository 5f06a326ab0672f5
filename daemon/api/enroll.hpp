#pragma once

// The bookkeeping of client enrollment: requests waiting for approval,
// approved tokens waiting for their client's next request, and the time of
// each source address's last counted attempt. One lock is held for each whole
// enrollment operation, store calls included, so two requests for one id can
// never both be issued a token. Memory stays bounded: entries age out (pending
// 1 h, waiting tokens 10 min) and the address table is cleared past 2000.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace wardlet::api {

class Enrollment {
public:
    using TimePoint = base::Clock::time_point;
    static constexpr std::size_t kMaxPending = 50;
    static constexpr std::size_t kMaxAddresses = 2000;
    static constexpr auto kPendingFor = std::chrono::hours(1);
    static constexpr auto kReadyFor = std::chrono::minutes(10);
    static constexpr auto kAttemptEvery = std::chrono::seconds(3);

    struct PendingReq {
        std::string Name;
        std::string IP;
        TimePoint At;
    };
    struct ReadyTok {
        std::string tok;
        std::string ip;  // handed out only to the address that asked
        TimePoint at;
    };
    struct State {
        std::map<std::string, PendingReq, std::less<>> pend;
        std::map<std::string, ReadyTok, std::less<>> ready;
        std::map<std::string, TimePoint, std::less<>> last;
    };

    explicit Enrollment(const base::Clock& clock) : clock_(clock) {}

    // Runs fn(state, now) under the lock, after the sweep.
    template <class F>
    auto With(F&& fn) {
        std::lock_guard lock(mu_);
        const TimePoint now = clock_.Now();
        sweep(now);
        return fn(s_, now);
    }

private:
    void sweep(TimePoint now);

    const base::Clock& clock_;
    std::mutex mu_;
    State s_;
};

// 8 to 64 bytes of "0"-"9", "a"-"f" and "-".
bool ValidClientID(std::string_view id);

}  // namespace wardlet::api
