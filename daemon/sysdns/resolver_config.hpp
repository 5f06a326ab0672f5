#pragma once

// The resolvers macOS itself would use, read from the report of
// "scutil --dns" (general and per-domain entries) and the resolver(5) files
// of /etc/resolver, normalised to "ip:port" ("[v6%zone]:port") addresses.
// Stateless: each read runs the tool and reads the files afresh, so callers
// cache (resolver_cache.hpp) and never read on a query thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/ip.hpp"
#include "sysdns/resolver_cache.hpp"
#include "sysdns/tools.hpp"

namespace wardlet::sysdns {

// The general resolvers' name servers as the report prints them, without a
// port, loopback ones left out; empty when the tool fails.
ResolverList GetSystemUpstreamDNS(const Tools& tools);
// The same with ":53" added, as SystemResolverCache holds them.
ResolverList SystemResolvers(const Tools& tools);
// /etc/resolver under the root merged with the report's per-domain entries
// (the files' addresses first); a failing tool leaves the files alone.
DomainResolvers GetDomainResolvers(const Tools& tools);

ResolverList parseScutilDNS(std::string_view report);
DomainResolvers parseScutilDomainDNS(std::string_view report);
DomainResolvers parseResolverDir(const std::filesystem::path& dir);
std::pair<std::string, ResolverList> parseResolverFile(std::string_view fileName, std::string_view content);
// The canonical resolver address of text (defaultPort unless text names one),
// or false for anything that is no IP address or is this machine on port 53.
std::pair<std::string, bool> formatResolverAddr(std::string_view text, std::string_view defaultPort);
std::string normDomain(std::string_view text);
bool isSelfLoopback(const base::IPAddr& ip, std::string_view zone = {});
// Appends addr to domain's list unless it is there already.
void addDomainServer(DomainResolvers& m, const std::string& domain, const std::string& addr);

}  // namespace wardlet::sysdns
