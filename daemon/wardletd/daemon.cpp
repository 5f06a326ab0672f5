#include "wardletd/daemon.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "ai/analyst.hpp"
#include "ai/http_post.hpp"
#include "api/dashboard.hpp"
#include "api/hub.hpp"
#include "api/network.hpp"
#include "api/replica.hpp"
#include "api/server.hpp"
#include "base/duration.hpp"
#include "base/http_url.hpp"
#include "base/ip.hpp"
#include "base/log.hpp"
#include "base/stop_wait.hpp"
#include "base/strings.hpp"
#include "base/task_queue.hpp"
#include "blocklist/manager.hpp"
#include "blocklist/matcher.hpp"
#include "dns/cache.hpp"
#include "dns/doh_server.hpp"
#include "dns/handler.hpp"
#include "dns/host_pins.hpp"
#include "dns/rate_limiter.hpp"
#include "dns/server.hpp"
#include "dns/stub_resolver.hpp"
#include "dns/upstream_address.hpp"
#include "dns/upstream_exchange.hpp"
#include "dns/worker_pool.hpp"
#include "intel/engine.hpp"
#include "localdns/mdns.hpp"
#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "secret/secret.hpp"
#include "store/gravity.hpp"
#include "store/query_channel.hpp"
#include "store/store.hpp"
#include "sysdns/resolver_cache.hpp"
#include "wardletd/announce.hpp"
#include "wardletd/hooks.hpp"
#include "wardletd/matcher_blocker.hpp"
#include "wardletd/outbound.hpp"
#include "wardletd/store_gravity.hpp"
#include "wardletd/store_policy.hpp"

namespace wardlet::wardletd {
namespace {

using namespace std::chrono_literals;

constexpr auto kPruneEvery = 6h;
constexpr auto kReapplyEvery = 30s;
constexpr std::size_t kHookTasks = 4096;
constexpr std::size_t kTriageTasks = 64;  // the analyst triages at most 30 an hour

// A start-up step that cannot go on: the one log line.
struct Fatal {
    std::string message;
};
using Step = std::expected<void, Fatal>;

std::unexpected<Fatal> fatal(std::string message) { return std::unexpected(Fatal{std::move(message)}); }

std::string formatDomainMap(const sysdns::DomainResolvers& m) {
    std::string out = "map[";
    bool first = true;
    for (const auto& [domain, list] : m) {
        if (!first) out += ' ';
        first = false;
        out += domain + ":" + base::formatList(list);
    }
    return out + "]";
}

// The host names of the DNS-over-HTTPS upstreams.
std::vector<std::string> dohHosts(const std::vector<std::string>& upstreams) {
    std::vector<std::string> hosts;
    for (const auto& u : upstreams) {
        if (!dns::IsDoHUpstream(u)) continue;
        if (auto url = base::parseHTTPURL(u); url && !base::parseIP(url->host)) hosts.push_back(url->host);
    }
    return hosts;
}

class Daemon {
public:
    Daemon(const Config& config, const Derived& derived, std::stop_source& root, System& system)
        : config_(config), cfg_(config.flags), d_(derived), root_(root), system_(system) {}
    ~Daemon() { stop(false); }

    Step build();
    int serve();

private:
    Step openStores();
    Step buildPolicy();
    void persistDynamicBlock(std::string_view name);
    void buildOutbound();
    void buildQueryLog();
    void buildThreats();
    void buildEngine();
    Step startDNS();
    Step startDoH();
    Step changeSystem();
    void startTasks();
    Step loadToken();
    void serveDashboard();
    // Stops everything built, in order. announce: the ordinary shutdown's log
    // line (a failed start has logged its own).
    void stop(bool announce);

    const Config& config_;
    const Flags& cfg_;
    const Derived& d_;
    std::stop_source& root_;
    System& system_;

    // In start-up order; the tasks at the end are joined before anything they use goes.
    std::unique_ptr<store::Store> store_;
    std::unique_ptr<store::Gravity> gravity_;
    std::unique_ptr<StoreGravity> gravityView_;
    std::unique_ptr<StorePolicy> policy_;
    std::string serverID_;
    // Short tasks the hooks start: persisting run-time blocks, auto-blocks.
    std::unique_ptr<base::TaskQueue> hookTasks_;
    // AI triage of findings: slow provider requests, kept off hookTasks_.
    std::unique_ptr<base::TaskQueue> triageTasks_;
    std::unique_ptr<blocklist::Matcher> matcher_;
    std::vector<std::string> defaultUpstreams_;
    std::vector<std::string> upstreams_;  // in force at start
    std::unique_ptr<sysdns::SystemResolverCache> systemDNS_;
    HandlerRef handlerRef_{nullptr};
    std::string bootstrap_;
    std::unique_ptr<dns::StubResolver> stub_;
    std::unique_ptr<localdns::Resolver> mdns_;
    std::unique_ptr<dns::HostPins> dohPins_;
    std::unique_ptr<net::CurlHttpClient> listClient_;
    std::unique_ptr<blocklist::Manager> manager_;
    api::Hub hub_;
    std::atomic<std::uint64_t> dropped_{0};
    std::unique_ptr<store::QueryChannel> channel_;
    std::unique_ptr<dns::Cache> cache_;
    std::unique_ptr<dns::WorkerPool> pool_;
    std::unique_ptr<ai::CurlPostClient> aiClient_;
    std::unique_ptr<ai::Analyst> analyst_;
    std::unique_ptr<intel::Engine> engine_;
    std::unique_ptr<sysdns::DomainCache> domains_;
    std::unique_ptr<dns::RateLimiter> limiter_;
    std::unique_ptr<dns::UpstreamExchange> exchange_;
    std::unique_ptr<MatcherBlocker> blocker_;
    std::unique_ptr<dns::Handler> handler_;
    std::unique_ptr<dns::Server> dns_;
    std::unique_ptr<dns::DoHServer> doh_;
    std::string token_;
    std::unique_ptr<platform::Registration> announcement_;
    std::atomic<bool> ready_{false};
    api::UnsupportedNetwork network_;
    decltype(net::CurlHttpClient::Options::resolve) listClientResolve_;
    std::unique_ptr<net::CurlHttpClient> syncClient_;
    std::unique_ptr<api::ReplicaSyncer> syncer_;
    std::jthread syncTask_;
    std::unique_ptr<api::Server> api_;
    std::unique_ptr<net::HttpServer> http_;
    std::atomic<bool> httpFailed_{false};

    std::jthread logger_;  // its own stop: it drains after the DNS side stopped
    std::jthread domainWatch_;
    std::jthread refresh_;
    std::jthread prune_;
    std::jthread reapply_;
    bool stopped_ = false;
};

// Steps 1-3: both databases and the server id.
Step Daemon::openStores() {
    auto store = store::Store::Open(cfg_.data);
    if (!store) return fatal("store: " + store.error().message());
    store_ = std::move(*store);
    if (cfg_.pageCountCap > 0) store_->SetCountCap(static_cast<int>(cfg_.pageCountCap));

    auto gravity = store::OpenGravity(cfg_.data);
    if (!gravity) return fatal("gravity: " + gravity.error().message());
    gravity_ = std::move(*gravity);
    gravityView_ = std::make_unique<StoreGravity>(*gravity_);
    policy_ = std::make_unique<StorePolicy>(*store_);

    // Only a missing id is replaced: a passing read error must not change
    // the identity replicas and clients know this server by.
    auto id = store_->Setting("server_id");
    if (!id) return fatal("store: " + id.error().message());
    serverID_ = *id;
    if (serverID_.empty()) {
        serverID_ = secret::NewID();
        if (auto st = store_->SetSetting("server_id", serverID_); !st)
            base::logf("store server id: {} (it holds for this run only)", st.error().message());
    }
    return {};
}

// A name the Matcher blocked at run time becomes a global deny rule, so the
// next rebuild keeps it; written off the DNS thread that found it.
void Daemon::persistDynamicBlock(std::string_view name) {
    hookTasks_->Post([this, name = std::string(name)] {
        if (auto id = store_->UpsertRule(name, "deny", true, {}); !id)
            base::logf("persist dynamic ad rule {}: {}", base::quote(name), id.error().message());
    });
}

// Steps 4-5: the blocking decision and the upstream lists.
Step Daemon::buildPolicy() {
    hookTasks_ = std::make_unique<base::TaskQueue>(kHookTasks);
    triageTasks_ = std::make_unique<base::TaskQueue>(kTriageTasks);
    matcher_ = std::make_unique<blocklist::Matcher>(gravityView_.get());
    matcher_->SetOnBlock([this](std::string_view name) { persistDynamicBlock(name); });
    auto blocking = store_->Setting("blocking");
    if (blocking && *blocking == "off") matcher_->SetEnabled(false);

    for (const auto& piece : d_.defaultUpstreams) {
        auto up = dns::NormalizeUpstream(piece);
        if (!up) return fatal(up.error().message());
        defaultUpstreams_.push_back(std::move(*up));
    }
    if (defaultUpstreams_.empty()) return fatal("no upstream resolvers configured");
    upstreams_ = defaultUpstreams_;
    auto saved = store_->Upstreams();
    if (!saved) {
        base::logf("load saved upstreams: {} (using startup defaults)", saved.error().message());
    } else if (saved->Saved) {
        auto list = dns::NormalizeUpstreams(saved->List);
        if (!list)
            base::logf("invalid saved upstreams: {} (using startup defaults)", list.error().message());
        else
            upstreams_ = std::move(*list);
    }
    return {};
}

// Steps 6-8: system resolvers, the daemon's own name resolution and the list
// manager that downloads through it.
void Daemon::buildOutbound() {
    // Stale reads happen on the cache's own thread: the source may run tools.
    systemDNS_ = std::make_unique<sysdns::SystemResolverCache>(
        [this] { return system_.network.ReadSystemResolvers(); }, 10s, base::systemClock(), true);
    systemDNS_->Reload();
    bootstrap_ = dns::BootstrapAddress(upstreams_);
    stub_ = std::make_unique<dns::StubResolver>(dns::StubResolver::Config{
        .pickServer =
            [this] {
                auto* h = handlerRef_.load(std::memory_order_acquire);
                return dns::PickOwnResolver(systemDNS_->Lookup(), h ? h->GetUpstreams() : std::vector<std::string>{},
                                            bootstrap_);
            },
    });
    dohPins_ = std::make_unique<dns::HostPins>(dns::HostPins::Config{
        .resolve = [this](std::string_view host) { return stub_->Resolve(root_.get_token(), host); },
    });
    dohPins_->Warm(dohHosts(upstreams_));
    mdns_ = std::make_unique<localdns::Resolver>(localdns::Resolver::Config{.interfaces = system_.interfaces});
    OutboundLookups lookups{
        .mdns =
            [this](std::string_view host) {
                std::vector<std::string> out;
                for (const auto& ip : mdns_->LookupMDNS(root_.get_token(), host, 2s)) out.push_back(base::formatIP(ip));
                return out;
            },
        .own = [this](std::string_view host) { return stub_->Resolve(root_.get_token(), host); },
    };
    listClientResolve_ = [lookups](const std::string& host, int) { return outboundAddresses(lookups, host); };
    listClient_ = std::make_unique<net::CurlHttpClient>(net::CurlHttpClient::Options{
        .resolve = listClientResolve_,
    });
    manager_ = std::make_unique<blocklist::Manager>(blocklist::Manager::Config{
        .store = *policy_,
        .gravity = *gravityView_,
        .matcher = *matcher_,
        .dir = d_.listDir,
        .client = listClient_.get(),
        .catalogURL = cfg_.categoryCatalogURL,
    });
}

// Step 10: the live feed and the query log.
void Daemon::buildQueryLog() {
    if (!cfg_.logQueries) {
        base::logLine("query log persistence disabled (-log-queries=false)");
        return;
    }
    channel_ = std::make_unique<store::QueryChannel>();
    logger_ = std::jthread([this](std::stop_token stop) {
        store::LoggerHooks hooks;
        hooks.OnLost = [this](std::size_t n) { dropped_.fetch_add(n, std::memory_order_relaxed); };
        store_->RunLogger(stop, *channel_, hooks);
    });
}

// Steps 11-16: cache, workers, per-domain resolvers, rate limiter and the handler.
void Daemon::buildEngine() {
    cache_ = std::make_unique<dns::Cache>(std::chrono::duration_cast<std::chrono::seconds>(cfg_.stale));
    manager_->OnRefresh = [this] { cache_->Flush(); };
    pool_ = std::make_unique<dns::WorkerPool>(static_cast<int>(cfg_.dnsWorkers), static_cast<int>(cfg_.dnsQueue));
    buildThreats();
    domains_ = std::make_unique<sysdns::DomainCache>(
        [this, ex = sysdns::parseExcludes({d_.dnsListen})] {
            return sysdns::filterDomainResolvers(system_.network.ReadDomainResolvers(), ex);
        },
        [this](const std::string& domain) { onDomainResolversChanged(domain, *cache_, handlerRef_, *domains_); },
        sysdns::DomainCache::Options{.lifetime = 5s, .clock = nullptr, .watch = system_.watchResolvers});
    domains_->SetOnNetworkEvent([this] { onNetworkChanged(*systemDNS_, handlerRef_); });
    if (d_.rateLimit) {
        limiter_ = std::make_unique<dns::RateLimiter>(static_cast<double>(d_.rateLimit->rate),
                                                      static_cast<double>(d_.rateLimit->burst));
        base::logf("dns rate limiting enabled: {} QPS/IP (burst {})", d_.rateLimit->rate, d_.rateLimit->burst);
    }
    exchange_ = std::make_unique<dns::UpstreamExchange>(base::systemClock(), dohPins_.get());
    blocker_ = std::make_unique<MatcherBlocker>(*matcher_);
    FanOut out{.channel = channel_.get(),
               .dropped = dropped_,
               .observe = [this](const model::Query& q) { engine_->Observe(q); },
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
        .OnQuery = [out](const model::Query& q) { fanOutQuery(out, q); },
    });
    handlerRef_.store(handler_.get(), std::memory_order_release);
}

// Step 14: threat scoring and the AI analyst. A name the engine blocks is
// added to the Matcher and dropped from the cache on the hook tasks, once per
// name, never on the DNS thread that found it.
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
                hookTasks_->Post([this, domain] {
                    const std::string names[] = {domain};
                    matcher_->AddBlock(names);
                    cache_->Delete(domain, 0, true);
                });
            },
        .OnTriage =
            [this](std::int64_t id, const intel::Finding& f) {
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
    engine_->Start();
}

// Steps 17-19: the remote resolver, the listeners, the per-domain resolvers.
Step Daemon::startDNS() {
    auto remote = store_->Setting("remote_dns");
    if (remote && !base::trim(*remote).empty()) {
        auto target = dns::NormalizeRemoteDNS(*remote);
        if (!target) {
            base::logf("ignoring invalid saved remote_dns {}: {}", base::quote(*remote), target.error().message());
        } else {
            handler_->SetRemoteDNS(*target);
            base::logf("restored remote dns forwarding -> {}", *target);
        }
    }

    auto server = dns::StartWithOptions(d_.dnsListen, *handler_, static_cast<int>(cfg_.dnsListeners), 0);
    if (!server) return fatal(fmt::format("dns listen {}: {}", d_.dnsListen, server.error().message()));
    dns_ = std::move(*server);
    base::logf("dns listening on {} ({} UDP listeners, upstreams first {}, fallback system resolvers {})", d_.dnsListen,
               dns_->Listeners(), base::formatList(upstreams_), base::formatList(systemDNS_->Lookup()));

    auto loaded = domains_->Refresh();
    if (!loaded.empty()) base::logf("per-domain resolvers loaded: {}", formatDomainMap(loaded));
    domainWatch_ = std::jthread([this] { domains_->Watch(root_.get_token()); });
    return {};
}

// Step 20: DNS over HTTPS.
Step Daemon::startDoH() {
    if (!cfg_.doh) return {};
    auto tls = dns::DoHTLSConfig(cfg_.dohCert, cfg_.dohKey, cfg_.dohAutocertDomain, d_.certCacheDir);
    if (!tls) return fatal("doh tls: " + tls.error().message());
    auto doh = dns::StartDoH(
        cfg_.dohAddr, std::move(*tls),
        std::make_unique<dns::DoHHandler>(dns::DoHHandlerConfig{.Inner = *handler_, .TrustedXFF = cfg_.dohTrustXFF}));
    if (!doh) return fatal(fmt::format("doh listen {}: {}", cfg_.dohAddr, doh.error().message()));
    doh_ = std::move(*doh);
    base::logf("doh listening on {}", cfg_.dohAddr);
    return {};
}

// Steps 21-22: what this run changes of the machine.
Step Daemon::changeSystem() {
    if (cfg_.pf) {
        if (auto st = system_.network.EnablePF(static_cast<int>(cfg_.pfPort), cfg_.pfLanIf); !st)
            return fatal("pf: " + st.error().message());
        base::logf("pf redirect 53 -> {} enabled", cfg_.pfPort);
    } else if (system_.network.PFLeftOver()) {
        // A run that crashed left its redirect: port 53 would go to a port
        // nobody serves.
        base::logLine("pf: removing the redirect an earlier run left behind");
        if (auto st = system_.network.DisablePF(); !st) base::logf("pf disable: {}", st.error().message());
    }
    if (!cfg_.sysdns) {
        if (system_.network.HasBackup(cfg_.data)) {
            base::logLine("sysdns: restoring the network services an earlier run changed");
            if (auto st = system_.network.Restore(cfg_.data); !st)
                base::logf("sysdns restore: {}", st.error().message());
        }
    } else if (auto st = system_.network.Apply(cfg_.data); !st) {
        base::logf("sysdns apply: {}", st.error().message());
    }
    // Runs only while network-service DNS is wanted, whether -sysdns or the
    // API asked for it.
    reapply_ = std::jthread([this] {
        auto stop = root_.get_token();
        while (base::SleepFor(stop, kReapplyEvery)) {
            if (!system_.network.SysDNSWanted()) continue;
            if (auto st = system_.network.Apply(cfg_.data); !st) base::logf("sysdns apply: {}", st.error().message());
        }
    });
    return {};
}

// Steps 23-24: list refresh and retention.
void Daemon::startTasks() {
    refresh_ = std::jthread([this] { manager_->Run(base::Context{root_.get_token()}, cfg_.listRefresh); });
    prune_ = std::jthread([this] {
        const auto retention = std::chrono::milliseconds(std::max<std::int64_t>(cfg_.retainDays, 0) * 24 * 3600 * 1000);
        auto stop = root_.get_token();
        do {
            if (auto st = store_->Prune(retention); !st) base::logf("prune query log: {}", st.error().message());
            if (auto st = store_->PruneThreatEvents(retention); !st)
                base::logf("prune threat events: {}", st.error().message());
        } while (base::SleepFor(stop, kPruneEvery));
    });
}

// Step 25: the API token. A loopback API's file is readable by the group
// "admin" (as the relay's token), so the companion app of an administrator
// can read it; a network API's only by its owner.
Step Daemon::loadToken() {
    token_ = d_.token;
    if (d_.tokenFile.empty()) return {};
    auto token = d_.apiReachable ? secret::Load(d_.tokenFile, 0600, "") : secret::Load(d_.tokenFile, 0640, "admin");
    if (!token) return fatal("api token: " + token.error().message());
    token_ = *token;
    if (d_.apiReachable) base::logf("API is reachable from the network: token stored in {}", d_.tokenFile);
    base::logf("API token stored in {}", d_.tokenFile);
    return {};
}

Step Daemon::build() {
    if (auto st = openStores(); !st) return st;
    if (auto st = buildPolicy(); !st) return st;
    buildOutbound();
    buildQueryLog();
    buildEngine();
    if (auto st = startDNS(); !st) return st;
    if (auto st = startDoH(); !st) return st;
    if (auto st = changeSystem(); !st) return st;
    startTasks();
    if (auto st = loadToken(); !st) return st;
    announcement_ = Announce(system_.announcer, config_, d_, base::logLine);
    ready_.store(true);
    serveDashboard();
    return {};
}

// Step 30: the API and the dashboard. Serving that ends for any reason but
// the shutdown stops the daemon in order, with a failing exit status so a
// service manager sees it.
void Daemon::serveDashboard() {
    if (!d_.syncFrom.empty()) {
        syncClient_ = std::make_unique<net::CurlHttpClient>(net::CurlHttpClient::Options{
            .timeout = api::ReplicaSyncer::kTimeout,
            .resolve = listClientResolve_,
        });
        syncer_ = std::make_unique<api::ReplicaSyncer>(api::ReplicaSyncer::Config{
            .PrimaryURL = d_.syncFrom,
            .Token = d_.syncToken,
            .Interval = cfg_.syncInterval,
            .Client = *syncClient_,
            .Store = store_.get(),
            .Mgr = manager_.get(),
            .DNS = handler_.get(),
            .DefaultUpstreams = defaultUpstreams_,
            .Cache = cache_.get(),
        });
        base::logf("HA replica sync enabled: primary={} interval={}", d_.syncFrom, base::formatDuration(cfg_.syncInterval));
        syncTask_ = std::jthread([this] { syncer_->Run(root_.get_token()); });
    }
    api_ = std::make_unique<api::Server>(api::ServerConfig{
        .Store = *store_,
        .Matcher = *matcher_,
        .Mgr = *manager_,
        .Cache = *cache_,
        .Hub = hub_,
        .Network = network_,
        .UI = api::DashboardFiles(),
        .DNS = handler_.get(),
        .Gravity = gravity_.get(),
        .Syncer = syncer_.get(),
        .Intel = engine_.get(),
        .AI = analyst_.get(),
        .DefaultUpstreams = defaultUpstreams_,
        .Token = token_,
        .SyncToken = d_.syncToken,
        .MetricsPublic = cfg_.metricsPublic,
        .AllowedHosts = d_.allowedHosts,
        .Ready = [this] { return ready_.load(); },
        .LogDropped = [this] { return dropped_.load(std::memory_order_relaxed); },
        .Name = cfg_.name,
        .ID = serverID_,
        .DNSPort = static_cast<int>(d_.dnsPortTold),
        .DoHPort = static_cast<int>(d_.dohPortTold),
        .EnrollMode = cfg_.enroll,
        .Mode = d_.mode,
        .IsDev = cfg_.debug,
        .UsePF = cfg_.pf,
        .SysDNS = cfg_.sysdns,
        .PFPort = static_cast<int>(cfg_.pfPort),
        .DataDir = cfg_.data,
    });
    auto failed = [this](const Error& e) {
        base::logf("http: {}", e.message());
        httpFailed_.store(true);
        root_.request_stop();
    };
    http_ = std::make_unique<net::HttpServer>(net::HttpServer::Config{
        .address = d_.apiAddress,
        .handler = api_->Handler(),
        // Live streams write a record to every watcher: one I/O thread is too few.
        .ioThreads = 4,
        .headerTimeout = 10s,
        .bodyTimeout = 10s,
        .idleTimeout = 60s,
        .bodyLimit = api_->BodyLimitHook(),
        .OnServeError = failed,
    });
    base::logf("dashboard on http://{} (mode={})", d_.apiAddress, d_.mode);
    if (auto st = http_->Start(); !st) failed(st.error());
}

int Daemon::serve() {
    base::WaitForStop(root_.get_token());
    stop(true);
    return httpFailed_.load() ? 1 : 0;
}

void Daemon::stop(bool announce) {
    if (stopped_) return;
    stopped_ = true;
    ready_.store(false);
    root_.request_stop();
    if (announce) base::logLine("shutting down");
    // What this run changed of the machine goes back first, whoever asked.
    if (reapply_.joinable()) reapply_.join();
    if (system_.network.HasBackup(cfg_.data)) {
        if (auto st = system_.network.Restore(cfg_.data); !st) base::logf("sysdns restore: {}", st.error().message());
    }
    if (system_.network.PFEnabled()) {
        if (auto st = system_.network.DisablePF(); !st) base::logf("pf disable: {}", st.error().message());
    }
    if (http_) http_->Shutdown(3s);
    if (api_) api_->Stop();  // its streams and rebuilds end before what they use
    if (syncTask_.joinable()) syncTask_.join();
    if (doh_) doh_->Shutdown();
    // The listeners stop, then the handler closes and its workers finish the
    // queued jobs, whose records go into the query-log channel.
    if (dns_) dns_->Shutdown();
    announcement_.reset();
    for (auto* t : {&domainWatch_, &refresh_, &prune_, &reapply_}) {
        if (t->joinable()) t->join();
    }
    // Only now may the writer stop: it drains what the workers queued.
    if (logger_.joinable()) {
        logger_.request_stop();
        logger_.join();
    }
    if (engine_) engine_->Stop();  // its hooks post to the task queues below
    triageTasks_.reset();          // a triage in flight ends with the root stop
    hookTasks_.reset();            // finishes the queued rule writes
    if (gravity_) {
        if (auto st = gravity_->Close(); !st) base::logf("gravity close: {}", st.error().message());
    }
    if (store_) {
        if (auto st = store_->Close(); !st) base::logf("store close: {}", st.error().message());
    }
}

}  // namespace

int runServer(const Config& config, const Derived& derived, std::stop_source& root, System& system) {
    Daemon daemon(config, derived, root, system);
    if (auto st = daemon.build(); !st) {
        base::logLine(st.error().message);
        return 1;
    }
    return daemon.serve();
}

}  // namespace wardlet::wardletd
