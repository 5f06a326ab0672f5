#pragma once

// Where the queries of one multicast DNS look-up go, and whose replies count.

#include <span>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "base/ip.hpp"
#include "platform/net_interfaces.hpp"

namespace wardlet::localdns {

// 224.0.0.251 port 5353, the IPv4 group of multicast DNS.
boost::asio::ip::udp::endpoint mdnsGroup();

// Where one query goes: out of one interface to one IPv4 address, answered from
// that interface's own networks.
struct Target {
    unsigned ifIndex = 0;                            // the interface multicast leaves by; 0: any
    boost::asio::ip::udp::endpoint dest;             // the group, or a unicast address
    std::vector<platform::InterfaceAddress> onLink;  // the interface's IPv4 networks
};

// One target per interface that is up, can multicast, is no loopback and has an
// IPv4 address, in interface order, each sending to the group.
std::vector<Target> targetsFor(std::span<const platform::NetInterface> interfaces);

// Whether a reply from `from` may answer a query sent to target: only a
// link-local sender (169.254.0.0/16, fe80::/10) or one inside the target's
// networks is on the link the query went out on (RFC 6762 section 11).
bool acceptedSource(const base::IPAddr& from, const Target& target);

}  // namespace wardlet::localdns
