#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip.hpp"
#include "base/result.hpp"

namespace wardlet::dns {

// Canonical resolver addresses are either "IP:port" ("[IPv6]:port", IPv4-mapped
// written as IPv4) or an "https://" / "http://" DNS-over-HTTPS URL, so the rest
// of the engine compares addresses as plain text.

// True when the address is a DNS-over-HTTPS URL (exact lower-case prefixes).
bool IsDoHUpstream(std::string_view address);

// A plain "IP:port" address ("[IPv6]:port") split into the address and port to dial.
struct PlainEndpoint {
    base::IPAddr ip;
    std::uint16_t port = 0;
};
Result<PlainEndpoint> ParsePlainEndpoint(std::string_view address);

// One upstream entry in canonical form, or an error whose text is fixed.
Result<std::string> NormalizeUpstream(std::string_view text);

// A whole upstream list in order; the first failure wins, and two entries with
// the same canonical form are refused.
Result<std::vector<std::string>> NormalizeUpstreams(const std::vector<std::string>& list);

// Host-name resolution used for remote targets given by name.
using HostResolver = std::function<Result<std::vector<base::IPAddr>>(const std::string& host)>;

// The operating system's ordinary host-name resolution.
Result<std::vector<base::IPAddr>> resolveHostSystem(const std::string& host);

// A remote resolver target: blank gives "" (forwarding off); loopback targets are
// refused; a host name is resolved now and stored as its address.
Result<std::string> NormalizeRemoteDNS(std::string_view text,
                                       const HostResolver& resolve = resolveHostSystem);

}  // namespace wardlet::dns
