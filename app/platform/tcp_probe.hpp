#pragma once

#include "platform/service_probe.hpp"
#include "platform/service_resolver.hpp"

namespace wardlet::app::platform {

// Probes with QTcpSocket: each address the resolver finds is tried in turn,
// in the order found, until one connects; the probe fails when an attempt
// fails with no other address waiting, or when the resolution fails. Linux
// has no local-network privacy setting, so it never reports waiting.
class TcpProbeConnector final : public ProbeConnector {
  public:
    explicit TcpProbeConnector(ServiceResolver& resolver) : resolver_(resolver) {}
    std::unique_ptr<ProbeConnection> connect(const ServiceEndpoint& endpoint, bool ipv4Only,
                                             OnState onState) override;

  private:
    ServiceResolver& resolver_;
};

}  // namespace wardlet::app::platform
