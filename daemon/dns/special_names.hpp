#pragma once

// Names the query handler answers before any policy: the canary names (answered
// NXDOMAIN) and the captive-portal probe names (resolved through the system resolvers,
// never filtered or cached).

#include <string_view>

namespace wardlet::dns {

// Exact working names only; a subdomain of a canary name is an ordinary name.
bool isCanaryName(std::string_view workingName);

// The same test on a working name (lower case, no trailing dot), without allocating.
bool isCaptiveWorkingName(std::string_view workingName);

// Trims, lower-cases and drops one trailing dot first.
bool IsCaptivePortalDomain(std::string_view name);

}  // namespace wardlet::dns
