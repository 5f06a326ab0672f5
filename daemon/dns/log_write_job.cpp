/*
 * Reports a batch's slow queries before calling the hook, since the hook may move the records out.
 */
#include "dns/log_write_job.hpp"

namespace wardlet::dns {

void LogWriteJob::Run(QueryBatch& batch) const {
    if (SlowMs > 0 && SlowLog) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (batch.Queries[i].Millis >= SlowMs) SlowLog->Report(batch.Queries[i], batch.Via[i]);
        }
    }
    if (OnQuery && !batch.empty()) OnQuery(batch.Queries);
}

}  // namespace wardlet::dns
