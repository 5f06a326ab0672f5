/*
 * Picks the interfaces a multicast DNS query leaves by and judges by address whether a reply's
 * sender is on the same link. The networks targetsFor stores in each Target are the ones
 * acceptedSource later tests the sender against.
 */
#include "localdns/mdns_targets.hpp"

#include <algorithm>
#include <iterator>

namespace wardlet::localdns {
namespace {

const platform::InterfaceAddress kLinkLocalV4{*base::parseIP("169.254.0.0"), 16};
// Prefix 10 fixes only the top ten bits, so febf::1 is still link-local while fec0::1 is not.
const platform::InterfaceAddress kLinkLocalV6{*base::parseIP("fe80::"), 10};

}  // namespace

boost::asio::ip::udp::endpoint mdnsGroup() {
    return {boost::asio::ip::make_address_v4("224.0.0.251"), 5353};
}

std::vector<Target> targetsFor(std::span<const platform::NetInterface> interfaces) {
    std::vector<Target> out;
    for (const auto& ifi : interfaces) {
        if (!ifi.up || !ifi.multicast || ifi.loopback) continue;
        Target t{.ifIndex = ifi.index, .dest = mdnsGroup()};
        std::copy_if(ifi.addresses.begin(), ifi.addresses.end(), std::back_inserter(t.onLink),
                     [](const platform::InterfaceAddress& a) { return a.ip.isV4(); });
        // An interface with IPv6 addresses alone ends up with an empty list and gives no target.
        if (!t.onLink.empty()) out.push_back(std::move(t));
    }
    return out;
}

bool acceptedSource(const base::IPAddr& from, const Target& target) {
    if (kLinkLocalV4.contains(from) || kLinkLocalV6.contains(from)) return true;
    return std::any_of(target.onLink.begin(), target.onLink.end(),
                       [&](const platform::InterfaceAddress& net) { return net.contains(from); });
}

}  // namespace wardlet::localdns
