/*
 * Keeps resolver lists in memory between reads of their source, and turns resolv.conf text and
 * listen addresses into lists. SystemResolverCache holds one list and its read time under a mutex.
 * DomainCache builds each snapshot aside and swaps it in whole, so its look-ups work on a finished
 * map while Refresh prepares the next one. Where a BackgroundReader exists, Lookup only kicks it
 * and its thread calls Reload or Refresh. What parseExcludes gathers is the input
 * filterDomainResolvers needs.
 */
#include "sysdns/resolver_cache.hpp"

#include <algorithm>
#include <array>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/ip.hpp"
#include "base/stop_wait.hpp"
#include "base/strings.hpp"
#include "sysdns/background_reader.hpp"
#include "sysdns/resolver_config.hpp"

namespace wardlet::sysdns {

SystemResolverCache::SystemResolverCache(Source source, std::chrono::nanoseconds lifetime, const base::Clock& clock,
                                         bool background)
    : source_(std::move(source)), lifetime_(lifetime), clock_(clock) {
    if (background) reader_ = std::make_unique<BackgroundReader>([this] { Reload(); });
}

// Defined here because the header only declares BackgroundReader, and unique_ptr needs the
// complete type to delete it.
SystemResolverCache::~SystemResolverCache() = default;

void SystemResolverCache::store(ResolverList list) {
    std::lock_guard lock(mu_);
    list_ = std::move(list);
    fetched_ = clock_.Now();
}

ResolverList SystemResolverCache::Lookup() {
    std::unique_lock lock(mu_);
    const auto now = clock_.Now();
    // With a lifetime of 10 s, an age of 9 s is a hit and exactly 10 s is stale; no read time at
    // all also counts as stale.
    if (fetched_ && now - *fetched_ < lifetime_) return list_;
    if (reader_) {
        // Reload calls the source without holding mu_, so look-ups go on during the re-read. Until
        // a first read has finished, the list returned here is empty.
        reader_->Kick();
        return list_;
    }
    // Inline mode reads under the lock, so concurrent callers wait for one read.
    list_ = source_ ? source_() : ResolverList{};
    fetched_ = now;
    return list_;
}

void SystemResolverCache::Invalidate() {
    std::lock_guard lock(mu_);
    fetched_.reset();
}

ResolverList SystemResolverCache::Reload() {
    ResolverList list = source_ ? source_() : ResolverList{};
    store(list);
    return list;
}

DomainCache::DomainCache(Source source, ChangeHook onChange, Options options)
    : source_(std::move(source)),
      onChange_(std::move(onChange)),
      lifetime_(options.lifetime),
      clock_(options.clock ? *options.clock : base::systemClock()),
      watch_(std::move(options.watch)) {
    if (lifetime_.count() > 0) reader_ = std::make_unique<BackgroundReader>([this] { Refresh(); });
}

DomainCache::~DomainCache() = default;

void DomainCache::SetOnNetworkEvent(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    onNetworkEvent_ = std::move(hook);
}

ResolverList DomainCache::Lookup(std::string_view domain) const {
    // Asked on every query: no lock, no reference count and, while no domain
    // has resolvers of its own, nothing more than this.
    const Snapshot* snap = snap_.read();
    // A stale snapshot still answers; the re-read happens off this thread.
    if (reader_ && (!snap || clock_.Now() - snap->fetched >= lifetime_)) reader_->Kick();
    if (!snap || snap->domains.empty()) return {};
    // Normalised as normDomain does, into a buffer on the stack (a DNS name
    // fits; anything longer takes the allocating way).
    std::string_view d = base::trim(domain);
    while (!d.empty() && d.front() == '.') d.remove_prefix(1);
    while (!d.empty() && d.back() == '.') d.remove_suffix(1);
    std::array<char, 256> buf;
    // Lives outside the branches because rest points into it, or into buf, during the whole suffix
    // walk.
    std::string longName;
    std::string_view rest;
    if (d.size() <= buf.size()) {
        std::transform(d.begin(), d.end(), buf.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        rest = std::string_view(buf.data(), d.size());
    } else {
        longName = normDomain(d);
        rest = longName;
    }
    // Tries the full name first and then cuts one label at a time: host.lab.corp.example,
    // lab.corp.example, corp.example, example. The first hit is thus the longest suffix, and
    // cutting at dots keeps xcorp.example from matching corp.example.
    while (!rest.empty()) {
        if (auto it = snap->domains.find(rest); it != snap->domains.end()) return it->second;
        auto dot = rest.find('.');
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return {};
}

DomainResolvers DomainCache::Refresh() {
    std::vector<std::string> changed;
    std::shared_ptr<const Snapshot> fresh;
    {
        // The source runs under this lock too, so a slow older read can't overwrite a newer one.
        std::lock_guard serial(refreshMu_);
        fresh = std::make_shared<const Snapshot>(
            Snapshot{source_ ? source_() : DomainResolvers{}, clock_.Now()});
        // Re-reads are serial, so nothing is published between these two.
        std::shared_ptr<const Snapshot> previous = snap_.load();
        snap_.store(fresh);
        if (previous && onChange_) {
            // Added and changed domains come from this pass, removed ones from the next, so a
            // domain is listed once. Lists compare in order: the same addresses in another order
            // count as a change.
            for (const auto& [domain, list] : fresh->domains) {
                auto it = previous->domains.find(domain);
                if (it == previous->domains.end() || it->second != list) changed.push_back(domain);
            }
            for (const auto& [domain, list] : previous->domains) {
                if (!fresh->domains.contains(domain)) changed.push_back(domain);
            }
        }
    }
    // The lock is released here, so a hook may call Refresh without deadlock.
    for (const auto& d : changed) onChange_(d);
    return fresh->domains;
}

void DomainCache::Watch(std::stop_token stop) {
    if (!watch_) {
        base::WaitForStop(std::move(stop));
        return;
    }
    watch_(stop, [this] {
        std::function<void()> hook;
        {
            std::lock_guard lock(mu_);
            // Copied out so that the hook runs without mu_ and may itself call SetOnNetworkEvent.
            hook = onNetworkEvent_;
        }
        if (hook) hook();
        Refresh();
    });
}

Excludes parseExcludes(const std::vector<std::string>& listen) {
    Excludes ex{.addrs = {}, .ports = {"53"}};
    for (const auto& raw : listen) {
        auto hp = base::splitHostPort(base::trim(raw));
        if (!hp) continue;
        if (!hp->port.empty() && std::find(ex.ports.begin(), ex.ports.end(), hp->port) == ex.ports.end())
            ex.ports.push_back(hp->port);
        // Written in canonical form because the filter compares addresses as text.
        if (auto ip = base::parseIP(hp->host)) ex.addrs.push_back(base::joinHostPort(base::formatIP(*ip), hp->port));
    }
    return ex;
}

DomainResolvers filterDomainResolvers(const DomainResolvers& m, const Excludes& ex) {
    DomainResolvers out;
    for (const auto& [domain, list] : m) {
        ResolverList keep;
        for (const auto& addr : list) {
            if (std::find(ex.addrs.begin(), ex.addrs.end(), addr) != ex.addrs.end()) continue;
            auto hp = base::splitHostPort(addr);
            if (!hp) continue;
            std::string host = hp->host, zone;
            if (auto pct = host.find('%'); pct != std::string::npos) {
                zone = host.substr(pct + 1);
                host.resize(pct);
            }
            auto ip = base::parseIP(host);
            if (ip && isSelfLoopback(*ip, zone) &&
                std::find(ex.ports.begin(), ex.ports.end(), hp->port) != ex.ports.end())
                continue;
            keep.push_back(addr);
        }
        if (!keep.empty()) out.emplace(domain, std::move(keep));
    }
    return out;
}

ResolverList ParseResolvConf(std::string_view text) {
    ResolverList out;
    for (const std::string& piece : base::splitTrimmed(text, '\n')) {
        std::string_view line = piece;
        if (!line.starts_with("nameserver")) continue;
        line.remove_prefix(std::string_view("nameserver").size());
        if (line.empty() || (line.front() != ' ' && line.front() != '\t')) continue;
        auto ip = base::parseIP(base::trim(line));
        if (!ip || ip->isLoopback()) continue;
        std::string addr = base::joinHostPort(base::formatIP(*ip), "53");
        // Compared after formatting, so two spellings of one address count as one.
        if (std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(std::move(addr));
    }
    return out;
}

ResolverList ReadResolvConf(const std::string& root) {
    // A leading slash here would make the join discard root.
    std::ifstream in(std::filesystem::path(root) / "etc/resolv.conf");
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseResolvConf(text.str());
}

}  // namespace wardlet::sysdns
