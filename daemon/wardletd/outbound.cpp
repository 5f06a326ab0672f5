#include "wardletd/outbound.hpp"

#include "base/strings.hpp"

namespace wardlet::wardletd {

bool isLocalHost(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    return base::toLower(host).ends_with(".local");
}

Result<std::vector<std::string>> outboundAddresses(const OutboundLookups& lookups, std::string_view host) {
    // The multicast name goes out as the caller wrote it: the resolver makes
    // its own canonical form.
    if (isLocalHost(host)) return lookups.mdns(host);
    return lookups.own(host);
}

}  // namespace wardlet::wardletd
