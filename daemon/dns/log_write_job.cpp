#include "dns/log_write_job.hpp"

namespace wardlet::dns {

void LogWriteJob::Run() {
    if (SlowMs > 0 && Query.Millis >= SlowMs && SlowLog) SlowLog->Report(Query, Via);
    if (OnQuery) OnQuery(Query);
}

}  // namespace wardlet::dns
