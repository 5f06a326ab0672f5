// Start-up steps 6-8: the system resolvers, the daemon's own name resolution and the list manager.

#include "wardletd/daemon_steps.hpp"

namespace wardlet::wardletd {

using namespace std::chrono_literals;

namespace {

// The host names of the DNS-over-HTTPS upstreams.
std::vector<std::string> dohHosts(const std::vector<std::string>& upstreams) {
    std::vector<std::string> hosts;
    for (const auto& u : upstreams) {
        if (!dns::IsDoHUpstream(u)) continue;
        if (auto url = base::parseHTTPURL(u); url && !base::parseIP(url->host)) hosts.push_back(url->host);
    }
    return hosts;
}

}  // namespace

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
                return dns::PickOwnResolver(systemDNS_->Lookup(), h ? h->Resolvers().GetUpstreams() : std::vector<std::string>{},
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

}  // namespace wardlet::wardletd
