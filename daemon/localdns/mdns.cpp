/*
 * Turns a host name into a wire name and asks the local link for its addresses, in one step for A
 * and, if that yields none, a second for AAAA. Failures along the way all end as an empty list.
 */
#include "localdns/mdns.hpp"

#include "base/strings.hpp"
#include "dns/wire_name.hpp"
#include "localdns/mdns_lookup.hpp"

namespace wardlet::localdns {
namespace wire = dns::wire;

std::string normName(std::string_view text) {
    text = base::trim(text);
    // Trimming comes first so that a dot before trailing space is found; " . " ends up empty,
    // which LookupMDNS rejects.
    if (text.ends_with('.')) text.remove_suffix(1);
    return base::toLower(text);
}

std::chrono::milliseconds lookupTimeout(std::chrono::milliseconds t) {
    return t <= std::chrono::milliseconds::zero() ? kDefaultTimeout : t;
}

std::vector<Target> Resolver::targets() const {
    if (config_.targets) return config_.targets();
    auto interfaces = config_.interfaces.Interfaces();
    if (!interfaces) return {};
    return targetsFor(*interfaces);
}

std::vector<base::IPAddr> Resolver::LookupMDNS(std::stop_token stop, std::string_view name,
                                               std::chrono::milliseconds timeout) const {
    const std::string host = normName(name);
    wire::Name qname;
    if (host.empty() || wire::nameFromText(host, qname) != wire::WireError::kOk) return {};
    timeout = lookupTimeout(timeout);
    // Each step computes its targets afresh: interfaces may come and go between them.
    Match m = mdnsLookup(stop, targets(), qname, wire::type::A, timeout);
    if (m.addresses.empty()) m = mdnsLookup(stop, targets(), qname, wire::type::AAAA, timeout);
    // A member of a local is not moved implicitly on return; without std::move the vector would be
    // copied.
    return std::move(m.addresses);
}

}  // namespace wardlet::localdns
