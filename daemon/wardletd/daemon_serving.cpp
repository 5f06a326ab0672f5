// Start-up steps 17-24: the listeners, DNS over HTTPS, what the run changes of the machine, the periodic tasks.

#include "wardletd/daemon_steps.hpp"
#include "wardletd/idle_ticks.hpp"

namespace wardlet::wardletd {

using namespace std::chrono_literals;

namespace {

constexpr auto kPruneEvery = 6h;
// How often the re-apply asks whether its 30 s are up.
constexpr auto kReapplyTick = 1s;
// About the allocator's decay time: pages freed more than that ago go back.
constexpr auto kPageDecayTick = 1s;
// Ticks without a query before the decision cache is emptied.
constexpr std::uint64_t kDecisionsIdleTicks = 10;

// Whether listeners bound to listen (at boundPort) answer on 127.0.0.1:port.
bool servesLoopback(std::string_view listen, std::uint16_t boundPort, int port) {
    if (port != boundPort) return false;
    auto hp = base::splitHostPort(listen);
    if (!hp) return false;
    if (hp->host.empty()) return true;
    auto ip = base::parseIP(hp->host);
    return ip && (*ip == *base::parseIP("127.0.0.1") || *ip == *base::parseIP("0.0.0.0") || *ip == *base::parseIP("::"));
}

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

}  // namespace

// Steps 17-19: the remote resolver, the listeners, the per-domain resolvers.
Step Daemon::startDNS() {
    auto remote = store_->Setting("remote_dns");
    if (remote && !base::trim(*remote).empty()) {
        auto target = dns::NormalizeRemoteDNS(*remote);
        if (!target) {
            base::logf("ignoring invalid saved remote_dns {}: {}", base::quote(*remote), target.error().message());
        } else {
            handler_->Resolvers().SetRemoteDNS(*target);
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
    domainWatch_ = base::startBackgroundThread("domain-watch", [this] { domains_->Watch(root_.get_token()); });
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
    network_ = std::make_unique<api::SystemNetwork>(api::SystemNetwork::Config{
        .System = system_.network,
        .ServesLoopback = [this](int port) { return servesLoopback(d_.dnsListen, dns_->Port(), port); },
    });
    // Re-applies only while network-service DNS is wanted, whether -sysdns
    // or the API asked for it last.
    reapply_ = base::startBackgroundThread("dns-reapply", [this] {
        auto stop = root_.get_token();
        while (base::SleepFor(stop, kReapplyTick)) network_->ReapplyDue(cfg_.data);
    });
    return {};
}

// Steps 23-24: list refresh, retention and the allocator's unused pages.
void Daemon::startTasks() {
    refresh_ = base::startBackgroundThread(
        "list-refresh", [this] { manager_->Run(base::Context{root_.get_token()}, cfg_.listRefresh); });
    if (cfg_.retainDays == 0)
        base::logLine("-retain-days 0: the query log and threat events are emptied at start and every 6 h");
    prune_ = base::startBackgroundThread("log-prune", [this] {
        const auto retention = std::chrono::milliseconds(cfg_.retainDays * 24 * 3600 * 1000);
        auto stop = root_.get_token();
        do {
            std::int64_t queries = 0, events = 0;
            if (auto n = store_->Prune(retention); !n) {
                base::logf("prune query log: {}", n.error().message());
            } else {
                queries = *n;
            }
            if (auto n = store_->PruneThreatEvents(retention); !n) {
                base::logf("prune threat events: {}", n.error().message());
            } else {
                events = *n;
            }
            if (queries > 0 || events > 0)
                base::logf("retention: removed {} query log rows and {} threat events older than {} days", queries,
                           events, cfg_.retainDays);
        } while (base::SleepFor(stop, kPruneEvery));
    });
    pageDecay_ = std::jthread([this] {
        auto stop = root_.get_token();
        IdleTicks idle(kDecisionsIdleTicks);
        while (base::SleepFor(stop, kPageDecayTick)) {
            // What goes back is freed first, so it decays in the same tick:
            // the readers' idle pages, and the decision cache of a daemon no
            // query reached for a while (about 12 MB at 200,000 names, held
            // only to answer faster).
            if (idle.Tick(handler_->SnapshotMetrics().Count)) matcher_->ReleaseDecisions();
            store_->ReleaseIdleReaders();
            base::decayUnusedPages();
        }
    });
}

}  // namespace wardlet::wardletd
