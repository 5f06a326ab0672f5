// Start-up steps 10-16: the query log, the cache and workers, threat scoring and the DNS handler.

#include "wardletd/daemon_steps.hpp"

namespace wardlet::wardletd {

using namespace std::chrono_literals;

// Step 10: the live feed and the query log.
void Daemon::buildQueryLog() {
    // Without persistence channel_ stays null and no logger thread runs. The fan-out in
    // buildEngine is then handed a null channel, and logWriting_ keeps its initial true, so a
    // disabled log does not look like a failing one.
    if (!cfg_.logQueries) {
        base::logLine("query log persistence disabled (-log-queries=false)");
        return;
    }
    channel_ = std::make_unique<store::QueryChannel>();
    logger_ = base::startBackgroundThread("query-log", [this](std::stop_token stop) {
        store::LoggerHooks hooks;
        // Losses in the logger add to the same counter the fan-out is given, and the API reads
        // their sum through LogDropped. Relaxed order is enough because the count guards no other
        // data.
        hooks.OnLost = [this](std::size_t n) { dropped_.fetch_add(n, std::memory_order_relaxed); };
        hooks.OnWriting = [this](bool writing) { logWriting_.store(writing); };
        store_->RunLogger(stop, *channel_, hooks);
    });
}

// Steps 11-16: cache, workers, per-domain resolvers, rate limiter and the handler.
void Daemon::buildEngine() {
    cache_ = std::make_unique<dns::Cache>(cfg_.stale);
    // The manager was built in buildOutbound, before there was a cache, so the hook is attached
    // here. It must be in place before startTasks runs the manager on its own thread.
    manager_->OnRefresh = [this] { cache_->Flush(); };
    pool_ = std::make_unique<dns::WorkerPool>(static_cast<int>(cfg_.dnsWorkers), static_cast<int>(cfg_.dnsQueue));
    // Has to come after cache_ is made, since the auto-block hook deletes from it, and before the
    // handler, whose threat check and query fan-out call engine_.
    buildThreats();
    domains_ = std::make_unique<sysdns::DomainCache>(
        [this, ex = sysdns::parseExcludes({d_.dnsListen})] {
            // The exclusions are parsed once from the daemon's own listen address and kept in the
            // closure; each read drops matching resolvers, so lookups are not forwarded back to
            // this daemon.
            return sysdns::filterDomainResolvers(system_.network.ReadDomainResolvers(), ex);
        },
        [this](const std::string& domain) { onDomainResolversChanged(domain, *cache_, handlerRef_, *domains_); },
        sysdns::DomainCache::Options{.lifetime = 5s, .clock = nullptr, .watch = system_.watchResolvers});
    // Both callbacks take handlerRef_ rather than handler_, which does not exist yet; the
    // reference holds null until the end of this function.
    domains_->SetOnNetworkEvent([this] { onNetworkChanged(*systemDNS_, handlerRef_); });
    if (d_.rateLimit) {
        limiter_ = std::make_unique<dns::RateLimiter>(static_cast<double>(d_.rateLimit->rate),
                                                      static_cast<double>(d_.rateLimit->burst));
        base::logf("dns rate limiting enabled: {} QPS/IP (burst {})", d_.rateLimit->rate, d_.rateLimit->burst);
    }
    exchange_ = std::make_unique<dns::UpstreamExchange>(base::systemClock(), dohPins_.get());
    blocker_ = std::make_unique<MatcherBlocker>(*matcher_);
    // A local that OnQuery captures by copy, because the handler outlives this function. The
    // counter stays shared with the logger's OnLost hook.
    FanOut out{.channel = channel_.get(),
               .dropped = dropped_,
               .observe = [this](std::span<const model::Query> qs) { engine_->ObserveAll(qs); },
               .hub = hub_};
    handler_ = std::make_unique<dns::Handler>(dns::HandlerConfig{
        .Matcher = *blocker_,
        .Exchange = *exchange_,
        .Cache = *cache_,
        .WorkerPool = *pool_,
        .Upstreams = upstreams_,
        .SystemDNS = [this] { return systemDNS_->Lookup(); },
        .DomainDNS = [this](std::string_view domain) { return domains_->Lookup(domain); },
        .SyncThreatCheck = [this](std::string_view domain, std::string_view qtype,
                                  std::string_view client) { return engine_->CheckSync(domain, qtype, client); },
        .RateLimiter = limiter_.get(),
        .MaxUpstreamInflight = static_cast<int>(cfg_.maxUpstreamInflight),
        .SlowMs = static_cast<int>(cfg_.slowMs),
        .OnQuery = [out](std::span<model::Query> qs) { fanOutQuery(out, qs); },
    });
    // Published only once fully built: the release pairs with the acquire load in the stub
    // resolver's pickServer, which until now passes an empty upstream list.
    handlerRef_.store(handler_.get(), std::memory_order_release);
}

// Step 14: threat scoring and the AI analyst. A name the engine blocks joins
// the Matcher's deny names at once, so the engine knows whether it holds;
// dropping its cached answers waits for the hook tasks, never on the DNS
// thread that found it.
void Daemon::buildThreats() {
    aiClient_ = std::make_unique<ai::CurlPostClient>(ai::CurlPostClient::Options{
        .timeout = 60s,
        .resolve = listClientResolve_,
    });
    analyst_ = std::make_unique<ai::Analyst>(ai::Analyst::Deps{.Store = store_.get(), .HTTPClient = aiClient_.get()});
    engine_ = std::make_unique<intel::Engine>(intel::Engine::Deps{
        .store = store_.get(),
        .OnAutoBlock =
            [this](const std::string& domain) {
                const std::string names[] = {domain};
                matcher_->AddBlock(names);
                hookTasks_->Post([this, domain] { cache_->Delete(domain, 0, true); });
                return matcher_->Denies(domain);
            },
        .denied = [this](std::string_view domain) { return matcher_->Denies(domain); },
        .OnTriage =
            [this](std::int64_t id, const intel::Finding& f) {
                // The task runs after this hook may have returned, so it owns a copy instead of
                // holding the reference f.
                ai::Finding copy{.Domain = f.Domain,
                                 .Apex = f.Apex,
                                 .Client = f.Client,
                                 .Kind = f.Kind,
                                 .Score = f.Score,
                                 .Reasons = f.Reasons};
                triageTasks_->Post([this, id, copy = std::move(copy)] {
                    analyst_->TriageFinding(ai::Context{root_.get_token()}, id, copy);
                });
            },
        .allowed = [this](std::string_view domain, std::string_view client) { return matcher_->Exempt(domain, client); },
    });
    // Started last, when the store, the analyst and the hooks are all in place.
    engine_->Start();
}

}  // namespace wardlet::wardletd
