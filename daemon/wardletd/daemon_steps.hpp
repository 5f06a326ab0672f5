#pragma once

// The daemon's composition: every component it builds, in start-up order, and
// the groups of start-up steps, each defined in the file named beside it. The
// members are destroyed in reverse order; stop() ends the tasks and closes the
// databases in the shutdown order before that.

#include <atomic>
#include <chrono>
#include <expected>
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
#include "base/alloc_policy.hpp"
#include "base/duration.hpp"
#include "base/http_url.hpp"
#include "base/ip.hpp"
#include "base/log.hpp"
#include "base/stop_wait.hpp"
#include "base/strings.hpp"
#include "base/task_queue.hpp"
#include "base/thread_role.hpp"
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

#include "wardletd/daemon.hpp"

namespace wardlet::wardletd {

// A start-up step that cannot go on: the one log line.
struct Fatal {
    std::string message;
};
using Step = std::expected<void, Fatal>;

inline std::unexpected<Fatal> fatal(std::string message) { return std::unexpected(Fatal{std::move(message)}); }

class Daemon {
public:
    Daemon(const Config& config, const Derived& derived, std::stop_source& root, System& system)
        : config_(config), cfg_(config.flags), d_(derived), root_(root), system_(system) {}
    ~Daemon();

    Step build();
    int serve();

private:
    // daemon_stores.cpp: steps 1-5
    Step openStores();
    Step buildPolicy();
    void persistDynamicBlock(std::string_view name);
    // daemon_outbound.cpp: steps 6-8
    void buildOutbound();
    // daemon_engine.cpp: steps 10-16
    void buildQueryLog();
    void buildThreats();
    void buildEngine();
    // daemon_serving.cpp: steps 17-24
    Step startDNS();
    Step startDoH();
    std::vector<api::ListenerRefusals> connectionsRefused() const;
    Step changeSystem();
    void startTasks();
    // daemon_api.cpp: steps 25 and 30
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
    bool gravityRemade_ = false;  // a damaged one was set aside: empty until the lists load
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
    std::atomic<bool> logWriting_{true};  // readiness: false while the query log's writes fail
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
    std::unique_ptr<api::SystemNetwork> network_;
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
    std::jthread pageDecay_;
    bool stopped_ = false;
};

}  // namespace wardlet::wardletd
