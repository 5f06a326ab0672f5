#pragma once

#include <functional>
#include <string>

#include "dns/worker_pool.hpp"
#include "model/query.hpp"

namespace wardlet::dns {

// The hook that receives every recorded query, on a worker thread.
using QueryHook = std::function<void(const model::Query&)>;

// Records one answered query: the slow-query log line, then the hook.
class LogWriteJob final : public Job {
public:
    LogWriteJob(model::Query query, int slowMs, std::string via, QueryHook onQuery)
        : Query(std::move(query)), SlowMs(slowMs), Via(std::move(via)), OnQuery(std::move(onQuery)) {}

    void Run() override;

    model::Query Query;
    int SlowMs;  // 0 or less: no slow-query line
    std::string Via;
    QueryHook OnQuery;
};

}  // namespace wardlet::dns
