#include "dns/slow_query_log.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace wardlet::dns {

void SlowQueryLog::Report(const model::Query& q, std::string_view via) {
    const auto now = clock_.Now();
    std::string summary;
    {
        std::lock_guard lock(mu_);
        if (windowStart_ && now - *windowStart_ < kWindow) {
            if (more_ == 0 || q.Millis > slowest_.Millis) slowest_ = q;
            ++more_;
            return;
        }
        if (more_ > 0)
            summary = fmt::format("slow queries: {} more in the last minute, slowest {} {} took {:.0f} ms ({})", more_,
                                  slowest_.QType, slowest_.Domain, slowest_.Millis,
                                  slowest_.Upstream.empty() ? "no answer" : slowest_.Upstream);
        windowStart_ = now;
        more_ = 0;
    }
    if (!summary.empty()) base::logLine(summary);
    base::logf("slow query: {} {} took {:.0f} ms ({})", q.QType, q.Domain, q.Millis, via);
}

}  // namespace wardlet::dns
