/*
 * Backs the timer interface with the steady clock and Asio steady timers. A caller takes the
 * shared source, asks it for an alarm on an executor, arms the alarm and then awaits it. sleepFor
 * runs that sequence for a single delay.
 */
#include "dns/timers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wardlet::dns {

namespace asio = boost::asio;

namespace {

class SteadyAlarm final : public Alarm {
public:
    explicit SteadyAlarm(const asio::any_io_executor& ex) : timer_(ex) {}
    void ExpiresAt(time_point at) override { timer_.expires_at(at); }
    // as_tuple hands back the error code as a value, so a cancelled wait ends normally instead of
    // throwing, and callers cannot tell it from expiry.
    asio::awaitable<void> Wait() override { co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable)); }
    void Cancel() override { timer_.cancel(); }

private:
    asio::steady_timer timer_;
};

class SteadyTimers final : public Timers {
public:
    time_point Now() const override { return std::chrono::steady_clock::now(); }
    std::unique_ptr<Alarm> MakeAlarm(const asio::any_io_executor& ex) const override {
        return std::make_unique<SteadyAlarm>(ex);
    }
};

}  // namespace

const Timers& steadyTimers() {
    static const SteadyTimers timers;
    return timers;
}

asio::awaitable<void> sleepFor(const Timers& timers, std::chrono::nanoseconds d) {
    auto alarm = timers.MakeAlarm(co_await asio::this_coro::executor);
    alarm->ExpiresAt(timers.Now() + std::chrono::duration_cast<Timers::time_point::duration>(d));
    co_await alarm->Wait();
}

}  // namespace wardlet::dns
