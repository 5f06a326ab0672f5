#pragma once

// Timers on virtual time: Now() is a base::FakeClock's reading, and alarms go off only
// when the test moves the time to or past their deadline with AdvanceTo. For a loop run
// on the test's own thread (see scenario.hpp): due alarms are cancelled in place, so
// the coroutines waiting on them resume at the loop's next poll.

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "dns/timers.hpp"

namespace wardlet::dns::test {

class FakeTimers final : public Timers {
public:
    explicit FakeTimers(base::FakeClock& clock) : clock_(clock) {}

    time_point Now() const override {
        return time_point(std::chrono::duration_cast<time_point::duration>(clock_.Now().time_since_epoch()));
    }
    std::unique_ptr<Alarm> MakeAlarm(const boost::asio::any_io_executor& ex) const override {
        return std::make_unique<FakeAlarm>(*this, ex);
    }

    // The earliest deadline of an armed alarm, if any.
    std::optional<time_point> NextDeadline() {
        std::lock_guard lock(mu_);
        std::optional<time_point> next;
        for (const FakeAlarm* a : alarms_)
            if (a->armed() && (!next || a->deadline() < *next)) next = a->deadline();
        return next;
    }

    // Moves the clock forward to t (never back) and sets off every alarm due by then.
    void AdvanceTo(time_point t) {
        if (t > Now()) clock_.Advance(t - Now());
        std::lock_guard lock(mu_);
        for (FakeAlarm* a : alarms_)
            if (a->armed() && a->deadline() <= t) a->fire();
    }

private:
    class FakeAlarm final : public Alarm {
    public:
        FakeAlarm(const FakeTimers& owner, const boost::asio::any_io_executor& ex) : owner_(owner), timer_(ex) {
            timer_.expires_at(time_point::max());
            std::lock_guard lock(owner_.mu_);
            owner_.alarms_.insert(this);
        }
        ~FakeAlarm() override {
            std::lock_guard lock(owner_.mu_);
            owner_.alarms_.erase(this);
        }
        void ExpiresAt(time_point at) override {
            std::lock_guard lock(owner_.mu_);
            deadline_ = at;
            armed_ = at != time_point::max();
            timer_.expires_at(time_point::max());  // cancels a wait in progress
        }
        boost::asio::awaitable<void> Wait() override {
            {
                std::lock_guard lock(owner_.mu_);
                if (deadline_ <= owner_.Now()) co_return;
            }
            co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
        void Cancel() override { timer_.cancel(); }

        bool armed() const { return armed_; }
        time_point deadline() const { return deadline_; }
        void fire() {
            armed_ = false;
            timer_.cancel();
        }

    private:
        const FakeTimers& owner_;
        boost::asio::steady_timer timer_;  // never expires by itself: only fire() or Cancel() ends a wait
        time_point deadline_ = time_point::max();
        bool armed_ = false;
    };

    base::FakeClock& clock_;
    mutable std::mutex mu_;
    mutable std::set<FakeAlarm*> alarms_;
};

}  // namespace wardlet::dns::test
