#pragma once

// The machine's own resolvers as the DNS engine and the daemon's outgoing
// connections use them: the default resolvers (for names no upstream answers)
// and the per-domain resolvers (names under a configured suffix go to their
// own servers). Each is read from a source function, so the platform layer
// decides where the configuration lives and tests script it.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace wardlet::sysdns {

// Resolver addresses as "ip:53" ("[v6]:53"), loopback ones left out.
using ResolverList = std::vector<std::string>;
// Domain suffix (lower case, no dots at the ends) to its resolvers.
using DomainResolvers = std::map<std::string, ResolverList>;

class SystemResolverCache {
public:
    using Source = std::function<ResolverList()>;

    SystemResolverCache(Source source, std::chrono::nanoseconds lifetime,
                        const base::Clock& clock = base::systemClock());

    // The cached list while it is younger than the lifetime, else a fresh read.
    ResolverList Lookup();
    // The next Lookup reads again.
    void Invalidate();

private:
    Source source_;
    const std::chrono::nanoseconds lifetime_;
    const base::Clock& clock_;
    std::mutex mu_;
    ResolverList list_;
    std::optional<base::Clock::time_point> fetched_;
};

class DomainCache {
public:
    using Source = std::function<DomainResolvers()>;
    using ChangeHook = std::function<void(const std::string& domain)>;

    // onChange is told each domain added, removed or changed by a re-read
    // after the first one.
    DomainCache(Source source, ChangeHook onChange);

    void SetOnNetworkEvent(std::function<void()> hook);

    // The resolvers of the longest configured suffix of domain; empty when none.
    ResolverList Lookup(std::string_view domain) const;
    // Reads the configuration again, swaps it in and tells the change hook
    // (outside the lock) what differs from the previous read.
    DomainResolvers Refresh();
    // Follows configuration and network changes until stop; on each it calls
    // the network-event hook and then Refresh. Without an event source of the
    // platform it only waits for stop.
    void Watch(std::stop_token stop);

private:
    Source source_;
    ChangeHook onChange_;
    mutable std::mutex mu_;
    std::function<void()> onNetworkEvent_;
    std::shared_ptr<const DomainResolvers> snap_;
};

// The default resolvers of a resolv.conf text: its "nameserver" lines.
ResolverList ParseResolvConf(std::string_view text);

// The default resolvers of this machine's resolv.conf under root.
ResolverList ReadResolvConf(const std::string& root);

}  // namespace wardlet::sysdns
