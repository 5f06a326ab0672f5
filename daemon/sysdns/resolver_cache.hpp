#pragma once

// The machine's own resolvers as the DNS engine and the daemon's outgoing
// connections use them: the default resolvers (for names no upstream answers)
// and the per-domain resolvers (names under a configured suffix go to their
// own servers). Each is read from a source function, so the platform layer
// decides where the configuration lives and tests script it.
//
// A source may run system tools. In background mode a cache that has gone
// stale answers from what it holds and starts one re-read on its own thread,
// so a query thread never waits for a tool.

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
#include "base/shared_cell.hpp"

namespace wardlet::sysdns {

// Resolver addresses as "ip:53" ("[v6]:53"), loopback ones left out.
using ResolverList = std::vector<std::string>;
// Domain suffix (lower case, no dots at the ends) to its resolvers; found by
// string_view, so a look-up copies no name.
using DomainResolvers = std::map<std::string, ResolverList, std::less<>>;

class BackgroundReader;

class SystemResolverCache {
public:
    using Source = std::function<ResolverList()>;

    // background: stale reads happen on the cache's own thread (see above).
    SystemResolverCache(Source source, std::chrono::nanoseconds lifetime,
                        const base::Clock& clock = base::systemClock(), bool background = false);
    ~SystemResolverCache();

    // The cached list while it is younger than the lifetime, else a fresh
    // read (background mode: the held list, and a re-read starts).
    ResolverList Lookup();
    // The next Lookup reads again.
    void Invalidate();
    // Reads now on the calling thread; start-up's first read.
    ResolverList Reload();

private:
    void store(ResolverList list);

    Source source_;
    const std::chrono::nanoseconds lifetime_;
    const base::Clock& clock_;
    std::mutex mu_;
    ResolverList list_;
    std::optional<base::Clock::time_point> fetched_;
    std::unique_ptr<BackgroundReader> reader_;  // last: its thread uses the fields above
};

struct DomainCacheOptions {
    using Watcher = std::function<void(std::stop_token, std::function<void()> onChange)>;
    // A snapshot older than this is re-read in the background; zero: only
    // Refresh and Watch re-read.
    std::chrono::nanoseconds lifetime{0};
    const base::Clock* clock = nullptr;  // the system clock when null
    // Calls its callback after each coalesced change of the configuration or
    // the network until stop; empty: Watch only waits.
    Watcher watch;
};

class DomainCache {
public:
    using Source = std::function<DomainResolvers()>;
    using ChangeHook = std::function<void(const std::string& domain)>;
    using Watcher = DomainCacheOptions::Watcher;

    using Options = DomainCacheOptions;

    // onChange is told each domain added, removed or changed by a re-read
    // after the first one.
    DomainCache(Source source, ChangeHook onChange, Options options = {});
    ~DomainCache();

    void SetOnNetworkEvent(std::function<void()> hook);

    // The resolvers of the longest configured suffix of domain; empty when none.
    ResolverList Lookup(std::string_view domain) const;
    // Reads the configuration again, swaps it in and tells the change hook
    // (outside the lock) what differs from the previous read.
    DomainResolvers Refresh();
    // Follows configuration and network changes until stop; on each it calls
    // the network-event hook and then Refresh. Without a watcher it only
    // waits for stop.
    void Watch(std::stop_token stop);

private:
    struct Snapshot {
        DomainResolvers domains;
        base::Clock::time_point fetched;
    };

    Source source_;
    ChangeHook onChange_;
    const std::chrono::nanoseconds lifetime_;
    const base::Clock& clock_;
    Watcher watch_;
    std::mutex refreshMu_;  // one re-read at a time
    mutable std::mutex mu_;  // guards onNetworkEvent_
    std::function<void()> onNetworkEvent_;
    base::SharedCell<Snapshot> snap_{nullptr};
    std::unique_ptr<BackgroundReader> reader_;  // last: its thread calls Refresh
};

// The daemon's own listeners, which per-domain resolvers must never name:
// every listen port (53 always) on a self-loopback address, and each listen
// address that is an IP literal.
struct Excludes {
    std::vector<std::string> addrs;
    std::vector<std::string> ports;
};
Excludes parseExcludes(const std::vector<std::string>& listen);
DomainResolvers filterDomainResolvers(const DomainResolvers& m, const Excludes& ex);

// The default resolvers of a resolv.conf text: its "nameserver" lines.
ResolverList ParseResolvConf(std::string_view text);

// The default resolvers of this machine's resolv.conf under root.
ResolverList ReadResolvConf(const std::string& root);

}  // namespace wardlet::sysdns
