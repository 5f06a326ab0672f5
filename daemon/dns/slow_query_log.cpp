/*
 * The first slow query opens a window and is logged at once; later ones only raise a count and may
 * replace the slowest kept. The summary comes out through the next Report after the window,
 * through Tick or through Finish. Each of them takes it under the mutex and writes it after
 * releasing it, so the log write does not keep the lock held.
 */
#include "dns/slow_query_log.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "dns/labels.hpp"

namespace wardlet::dns {

std::string SlowQueryLog::takeSummary() {
    if (more_ == 0) return {};
    const int more = std::exchange(more_, 0);
    return fmt::format("slow queries: {} more in the last minute, slowest {} {} took {:.0f} ms ({})", more,
                       slowest_.QType, slowest_.Domain, slowest_.Millis,
                       slowestResolver_.empty() ? "no answer" : slowestResolver_);
}

void SlowQueryLog::Report(const model::Query& q, std::string_view via) {
    const auto now = clock_.Now();
    std::string summary;
    {
        std::lock_guard lock(mu_);
        if (windowStart_ && now - *windowStart_ < kWindow) {
            // slowest_ outlives the count it belonged to, so a zero count must overwrite it: 2000
            // ms left from one window would otherwise hide 900 ms in the next.
            if (more_ == 0 || q.Millis > slowest_.Millis) {
                slowest_ = q;
                slowestResolver_ = viaResolver(via);
            }
            ++more_;
            return;
        }
        summary = takeSummary();
        windowStart_ = now;
    }
    if (!summary.empty()) base::logLine(summary);
    base::logf("slow query: {} {} took {:.0f} ms ({})", q.QType, q.Domain, q.Millis, via);
}

void SlowQueryLog::Tick() {
    std::string summary;
    {
        std::lock_guard lock(mu_);
        if (!windowStart_ || clock_.Now() - *windowStart_ < kWindow) return;
        summary = takeSummary();
        windowStart_.reset();
    }
    if (!summary.empty()) base::logLine(summary);
}

bool SlowQueryLog::Counting() {
    std::lock_guard lock(mu_);
    return windowStart_.has_value();
}

void SlowQueryLog::Finish() {
    std::string summary;
    {
        std::lock_guard lock(mu_);
        summary = takeSummary();
    }
    if (!summary.empty()) base::logLine(summary);
}

}  // namespace wardlet::dns
