#pragma once

// Name resolution for the daemon's own outgoing HTTP connections (list and
// catalog downloads, AI providers, replica sync). The system resolver may be
// this very daemon, so it is avoided: ".local" hosts are asked by multicast
// DNS, every other name by the daemon's stub resolver.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace wardlet::wardletd {

struct OutboundLookups {
    // Multicast DNS addresses of a ".local" host, in the order found; empty
    // when none answered.
    std::function<std::vector<std::string>(std::string_view host)> mdns;
    // The stub resolver's addresses of any other host.
    std::function<Result<std::vector<std::string>>(std::string_view host)> own;
};

// True when host, without one trailing dot and in any case, ends in ".local".
bool isLocalHost(std::string_view host);

// The addresses to dial for host, in order. Empty: a ".local" host nobody
// answered for, which is then dialled through the system's own resolution.
Result<std::vector<std::string>> outboundAddresses(const OutboundLookups& lookups, std::string_view host);

}  // namespace wardlet::wardletd
