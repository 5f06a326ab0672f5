#pragma once

#include "model/service_discovery.hpp"
#include "platform/dnssd_service_browser.hpp"
#include "platform/dnssd_service_resolver.hpp"
#include "platform/tcp_probe.hpp"

namespace wardlet::app::model {

// The app's own discovery: DNS-SD browsing and resolving on this machine's
// daemon (avahi on Linux), then TCP probes of what it finds.
class SystemDiscovery {
  public:
    explicit SystemDiscovery(platform::Clock& clock)
        : connector_(resolver_), discovery_({browser_, connector_, clock}) {}

    Discovery& discovery() { return discovery_; }

  private:
    platform::DnssdServiceBrowser browser_;
    platform::DnssdServiceResolver resolver_;
    platform::TcpProbeConnector connector_;
    ServiceDiscovery discovery_;
};

}  // namespace wardlet::app::model
