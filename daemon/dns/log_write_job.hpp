#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dns/slow_query_log.hpp"
#include "dns/worker_pool.hpp"
#include "model/query.hpp"

namespace wardlet::dns {

// The hook that receives every recorded query, on a worker thread.
using QueryHook = std::function<void(const model::Query&)>;

// Records one answered query: a slow query goes to the slow-query log, then
// the hook sees it.
class LogWriteJob final : public Job {
public:
    LogWriteJob(model::Query query, int slowMs, std::string via, QueryHook onQuery,
                std::shared_ptr<SlowQueryLog> slowLog)
        : Query(std::move(query)),
          SlowMs(slowMs),
          Via(std::move(via)),
          OnQuery(std::move(onQuery)),
          SlowLog(std::move(slowLog)) {}

    void Run() override;

    model::Query Query;
    int SlowMs;  // 0 or less: no slow-query line
    std::string Via;
    QueryHook OnQuery;
    std::shared_ptr<SlowQueryLog> SlowLog;  // the handler's, shared by its jobs
};

}  // namespace wardlet::dns
