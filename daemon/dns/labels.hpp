#pragma once

// The labels a lookup leaves in its query record: which resolver answered (the
// record's Upstream field) and the path the query took (its via label).
//
// Public API (namespace wardlet::dns):
//   Source / resolverLabel(address, source)   "10.0.0.1:53", "10.0.0.1:53 (system)", ...
//   Via / viaLabel(via, resolver)             "blocked", "upstream 10.0.0.1:53", ...
//   viaResolver(label)                        the resolver a via label names, or ""

#include <string>
#include <string_view>

namespace wardlet::dns {

// Which resolvers a reply came from.
enum class Source { Upstream, Domain, Captive, CaptiveFallback, System };

std::string resolverLabel(std::string_view address, Source source);

// The path a recorded query took.
enum class Via { Canary, Blocked, AiThreat, Cache, CacheRefreshing, Upstream, Coalesced, Captive };

// resolver is the label of the resolver that answered, for the paths that ask one,
// or of the one asked last when none answered; it is empty when none was asked,
// and the path's name keeps its trailing space then.
std::string viaLabel(Via via, std::string_view resolver = {});

// The resolver label that viaLabel put into label; empty for a path that asks
// none or a label that names none.
std::string_view viaResolver(std::string_view label);

}  // namespace wardlet::dns
