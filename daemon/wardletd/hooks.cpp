#include "wardletd/hooks.hpp"

#include "base/log.hpp"
#include "base/strings.hpp"

namespace wardlet::wardletd {

void fanOutQuery(const FanOut& out, const model::Query& q) {
    if (out.channel && !out.channel->TrySend(q)) out.dropped.fetch_add(1, std::memory_order_relaxed);
    if (out.observe) out.observe(q);
    out.hub.Publish(q);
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
