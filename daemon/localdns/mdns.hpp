#pragma once

// Multicast DNS look-ups (RFC 6762) of ".local" host names, for the daemon's own
// outgoing connections, which must not depend on the system resolver: it may
// point at this daemon. Each look-up sends one-shot queries from ephemeral ports
// out of every suitable IPv4 interface at once, so responders answer straight to
// those ports, and takes the first useful answer. Nothing is cached.
//
// Threading: LookupMDNS blocks its calling thread (the outgoing HTTP client's
// name resolution runs on worker threads) and keeps no state between calls, so
// any number of threads may call it at once.
//
// A reply counts only when it carries the query's message ID and comes from a
// link-local address or from inside one of the sending interface's IPv4
// networks (RFC 6762 section 11), so a host off the link cannot slip addresses
// into our connections; anything else is ignored and reading goes on.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ip.hpp"
#include "localdns/mdns_targets.hpp"
#include "platform/net_interfaces.hpp"

namespace wardlet::localdns {

inline constexpr std::chrono::milliseconds kDefaultTimeout{2000};

class Resolver {
public:
    struct Config {
        const platform::InterfaceProvider& interfaces;
        // Where the queries of one record type go, computed anew for each; empty:
        // targetsFor over the provider's interfaces (none when listing fails).
        std::function<std::vector<Target>()> targets;
    };

    explicit Resolver(Config config) : config_(std::move(config)) {}

    // The addresses of name: its A records, or only when none came, its AAAA
    // records, each record type asked for up to the time-out (0 or less: 2 s), so
    // a name that nothing answers takes twice the time-out. A denial of a type
    // (NSEC) ends its step early. Empty when nothing answered, when name is empty
    // or when stop is requested; never an error.
    std::vector<base::IPAddr> LookupMDNS(std::stop_token stop, std::string_view name,
                                         std::chrono::milliseconds timeout) const;

private:
    std::vector<Target> targets() const;

    Config config_;
};

// Surrounding white space and one trailing dot removed, lower-cased.
std::string normName(std::string_view text);

// The time-out a look-up step waits: t, or the 2 s default for 0 or less.
std::chrono::milliseconds lookupTimeout(std::chrono::milliseconds t);

}  // namespace wardlet::localdns
