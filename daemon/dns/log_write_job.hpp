#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "dns/slow_query_log.hpp"
#include "model/query.hpp"

namespace wardlet::dns {

// The hook that receives the recorded queries, a batch at a time, in the order
// one answering thread recorded them; called on the query recorder's thread.
// The batch is not read after the call, so the hook may move records out.
using QueryHook = std::function<void(std::span<model::Query>)>;

// Recorded queries with the via label of each (kept for the slow-query line).
struct QueryBatch {
    std::vector<model::Query> Queries;
    std::vector<std::string> Via;

    std::size_t size() const { return Queries.size(); }
    bool empty() const { return Queries.empty(); }
    void clear() {
        Queries.clear();
        Via.clear();
    }
};

// Records a batch of answered queries: each that took SlowMs or longer (0 or
// less: none) goes to the slow-query log, then the hook sees the whole batch.
struct LogWriteJob {
    int SlowMs;
    const QueryHook& OnQuery;
    SlowQueryLog* SlowLog;  // none: no slow-query lines

    void Run(QueryBatch& batch) const;
};

}  // namespace wardlet::dns
