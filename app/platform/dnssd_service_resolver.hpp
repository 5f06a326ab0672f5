#pragma once

#include "platform/service_resolver.hpp"

namespace wardlet::app::platform {

// Resolves through dns_sd.h: DNSServiceResolve for the host and port, then
// DNSServiceQueryRecord for A and then AAAA records. avahi's compatibility
// library has no DNSServiceGetAddrInfo, and the machine's name service switch
// is never asked.
class DnssdServiceResolver final : public ServiceResolver {
  public:
    std::unique_ptr<Resolution> resolve(const ServiceEndpoint& endpoint, bool ipv4Only,
                                        OnAddress onAddress) override;
};

}  // namespace wardlet::app::platform
