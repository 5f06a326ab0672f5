#include "dns/log_write_job.hpp"

#include "base/log.hpp"

namespace wardlet::dns {

void LogWriteJob::Run() {
    if (SlowMs > 0 && Query.Millis >= SlowMs)
        base::logf("slow query: {} {} took {:.0f} ms ({})", Query.QType, Query.Domain, Query.Millis, Via);
    if (OnQuery) OnQuery(Query);
}

}  // namespace wardlet::dns
