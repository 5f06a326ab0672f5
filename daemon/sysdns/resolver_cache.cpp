#include "sysdns/resolver_cache.hpp"

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/ip.hpp"
#include "base/stop_wait.hpp"
#include "base/strings.hpp"

namespace wardlet::sysdns {
namespace {

std::string normDomain(std::string_view d) {
    d = base::trim(d);
    while (!d.empty() && d.front() == '.') d.remove_prefix(1);
    while (!d.empty() && d.back() == '.') d.remove_suffix(1);
    return base::toLower(d);
}

}  // namespace

SystemResolverCache::SystemResolverCache(Source source, std::chrono::nanoseconds lifetime,
                                         const base::Clock& clock)
    : source_(std::move(source)), lifetime_(lifetime), clock_(clock) {}

ResolverList SystemResolverCache::Lookup() {
    std::lock_guard lock(mu_);
    const auto now = clock_.Now();
    if (fetched_ && now - *fetched_ < lifetime_) return list_;
    list_ = source_ ? source_() : ResolverList{};
    fetched_ = now;
    return list_;
}

void SystemResolverCache::Invalidate() {
    std::lock_guard lock(mu_);
    fetched_.reset();
}

DomainCache::DomainCache(Source source, ChangeHook onChange)
    : source_(std::move(source)), onChange_(std::move(onChange)) {}

void DomainCache::SetOnNetworkEvent(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    onNetworkEvent_ = std::move(hook);
}

ResolverList DomainCache::Lookup(std::string_view domain) const {
    std::shared_ptr<const DomainResolvers> snap;
    {
        std::lock_guard lock(mu_);
        snap = snap_;
    }
    if (!snap || snap->empty()) return {};
    std::string name = normDomain(domain);
    std::string_view rest = name;
    while (!rest.empty()) {
        if (auto it = snap->find(std::string(rest)); it != snap->end()) return it->second;
        auto dot = rest.find('.');
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return {};
}

DomainResolvers DomainCache::Refresh() {
    auto fresh = std::make_shared<const DomainResolvers>(source_ ? source_() : DomainResolvers{});
    std::shared_ptr<const DomainResolvers> previous;
    {
        std::lock_guard lock(mu_);
        previous = std::exchange(snap_, fresh);
    }
    if (previous && onChange_) {
        for (const auto& [domain, list] : *fresh) {
            auto it = previous->find(domain);
            if (it == previous->end() || it->second != list) onChange_(domain);
        }
        for (const auto& [domain, list] : *previous) {
            if (!fresh->contains(domain)) onChange_(domain);
        }
    }
    return *fresh;
}

void DomainCache::Watch(std::stop_token stop) { base::WaitForStop(std::move(stop)); }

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
        if (std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(std::move(addr));
    }
    return out;
}

ResolverList ReadResolvConf(const std::string& root) {
    std::ifstream in(std::filesystem::path(root) / "etc/resolv.conf");
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseResolvConf(text.str());
}

}  // namespace wardlet::sysdns
