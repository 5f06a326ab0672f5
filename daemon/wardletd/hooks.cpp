#include "wardletd/hooks.hpp"

#include "base/log.hpp"
#include "base/strings.hpp"

namespace wardlet::wardletd {

void fanOutQuery(const FanOut& out, std::span<model::Query> batch) {
    // The query log last: a full channel may hold this thread until the writer
    // makes room, and the engine and the live feed need not wait for that.
    if (out.observe) out.observe(batch);
    out.hub.PublishAll(batch);
    if (out.channel) {
        if (std::size_t lost = out.channel->SendAll(batch)) out.dropped.fetch_add(lost, std::memory_order_relaxed);
    }
}

void onNetworkChanged(sysdns::SystemResolverCache& system, const HandlerRef& handler) {
    system.Invalidate();
    if (auto* h = handler.load(std::memory_order_acquire)) h->Resolvers().ClearSystemDown();
}

void onDomainResolversChanged(const std::string& domain, dns::Cache& cache, const HandlerRef& handler,
                              const sysdns::DomainCache& domains) {
    cache.Delete(domain, 0, true);
    if (auto* h = handler.load(std::memory_order_acquire)) h->Resolvers().ClearSystemDown();
    base::logf("per-domain resolver updated: {} -> {}", domain, base::formatList(domains.Lookup(domain)));
}

}  // namespace wardlet::wardletd
