#pragma once

// The hooks start-up sets between components, as plain functions over what
// each one touches, so they are tested without a running daemon.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "api/hub.hpp"
#include "dns/cache.hpp"
#include "dns/handler.hpp"
#include "model/query.hpp"
#include "store/query_channel.hpp"
#include "sysdns/resolver_cache.hpp"

namespace wardlet::wardletd {

// The handler once it is built; hooks made before it skip it while empty.
using HandlerRef = std::atomic<dns::Handler*>;

struct FanOut {
    store::QueryChannel* channel = nullptr;  // none without query logging
    std::atomic<std::uint64_t>& dropped;
    std::function<void(std::span<const model::Query>)> observe;  // the threat engine; may be empty
    api::Hub& hub;
};

// A batch of recorded queries, in order, to the threat engine, the live feed
// and the query log (a full channel waits for a writer that makes room, and
// drops and counts what still does not fit). The query log takes the records
// it keeps out of the batch.
void fanOutQuery(const FanOut& out, std::span<model::Query> batch);

// A network or resolver-configuration change: the system resolvers are read
// again and the handler forgets which of them it marked down.
void onNetworkChanged(sysdns::SystemResolverCache& system, const HandlerRef& handler);

// A per-domain resolver changed: the domain's cached answers go and the
// change is logged with the resolvers now in force.
void onDomainResolversChanged(const std::string& domain, dns::Cache& cache, const HandlerRef& handler,
                              const sysdns::DomainCache& domains);

}  // namespace wardlet::wardletd
