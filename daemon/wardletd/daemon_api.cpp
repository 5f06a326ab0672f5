// Start-up steps 25 and 30: the API token, then the API and the dashboard.

#include "wardletd/daemon_steps.hpp"

namespace wardlet::wardletd {

using namespace std::chrono_literals;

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

// Read by the metrics page while both listeners serve: the API's is made
// before it serves, the DoH listener's in an earlier step.
std::vector<api::ListenerRefusals> Daemon::connectionsRefused() const {
    std::vector<api::ListenerRefusals> out;
    const auto add = [&out](std::string_view listener, const net::HttpServer& srv) {
        for (net::Refusal why : net::kRefusals)
            out.push_back({std::string(listener), std::string(net::RefusalName(why)), srv.RefusedConnections(why)});
    };
    if (http_) add("api", *http_);
    if (doh_) add("doh", doh_->Http());
    return out;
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
        syncTask_ = base::startBackgroundThread("replica-sync", [this] { syncer_->Run(root_.get_token()); });
    }
    api_ = std::make_unique<api::Server>(api::ServerConfig{
        .Store = *store_,
        .Matcher = *matcher_,
        .Mgr = *manager_,
        .Cache = *cache_,
        .Hub = hub_,
        .Network = *network_,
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
        .LogWriting = [this] { return logWriting_.load(); },
        .ConnectionsRefused = [this] { return connectionsRefused(); },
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
        .name = "api",
        .handler = api_->Handler(),
        // Live streams write a record to every watcher: one I/O thread is too few.
        .ioThreads = 4,
        .onIoThread = api_->OnIoThreadHook(),
        .headerTimeout = 10s,
        .bodyTimeout = 10s,
        .idleTimeout = 60s,
        .bodyLimit = api_->BodyLimitHook(),
        .OnServeError = failed,
    });
    if (auto st = http_->Start(); !st) return failed(st.error());
    // Only once it listens: a port in use must not be announced first.
    base::logf("dashboard on http://{} (mode={})", d_.apiAddress, d_.mode);
}

}  // namespace wardlet::wardletd
