#include "wardletd/daemon.hpp"

#include "wardletd/daemon_steps.hpp"

namespace wardlet::wardletd {

using namespace std::chrono_literals;

Daemon::~Daemon() { stop(false); }

// The start-up steps in order, by their numbered groups.
Step Daemon::build() {
    if (auto st = openStores(); !st) return st;    // 1-3: the databases, the server id
    if (auto st = buildPolicy(); !st) return st;   // 4-5: the blocking decision, the upstreams
    buildOutbound();                               // 6-8: own name resolution, the list manager
    buildQueryLog();                               // 10: the live feed and the query log
    buildEngine();                                 // 11-16: cache, workers, threats, the handler
    if (auto st = startDNS(); !st) return st;      // 17-19: the listeners
    if (auto st = startDoH(); !st) return st;      // 20: DNS over HTTPS
    if (auto st = changeSystem(); !st) return st;  // 21-22: the machine's DNS
    startTasks();                                  // 23-24: list refresh, retention, memory
    if (auto st = loadToken(); !st) return st;     // 25: the API token
    announcement_ = Announce(system_.announcer, config_, d_, base::logLine);
    ready_.store(true);
    serveDashboard();                              // 30: the API and the dashboard
    return {};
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
    // What this run changed of the machine goes back first, whoever asked;
    // an API change in flight finishes before, and none comes after.
    if (reapply_.joinable()) reapply_.join();
    if (network_) network_->Close();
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
    // The listeners stop, then the handler closes: the records its answering
    // threads still hold go into the query-log channel, and its workers finish
    // the queued cache writes.
    if (dns_) dns_->Shutdown();
    announcement_.reset();
    for (auto* t : {&domainWatch_, &refresh_, &prune_, &reapply_, &pageDecay_}) {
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

int runServer(const Config& config, const Derived& derived, std::stop_source& root, System& system) {
    Daemon daemon(config, derived, root, system);
    if (auto st = daemon.build(); !st) {
        base::logLine(st.error().message);
        return 1;
    }
    return daemon.serve();
}

}  // namespace wardlet::wardletd
