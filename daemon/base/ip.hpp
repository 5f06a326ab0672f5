#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::base {

// An IPv4 or IPv6 address. IPv4 is held in its IPv4-mapped IPv6 form, so one
// address has one value whichever way it was written.
struct IPAddr {
    std::array<std::uint8_t, 16> bytes{};

    // True for IPv4 and IPv4-mapped IPv6 addresses.
    bool isV4() const;
    bool isLoopback() const;
    friend bool operator==(const IPAddr&, const IPAddr&) = default;
};

// Dotted-decimal IPv4 or any IPv6 text form; no brackets, no zone.
std::optional<IPAddr> parseIP(std::string_view text);

// Dotted IPv4 for IPv4 and IPv4-mapped addresses, RFC 5952 text otherwise
// ("2001:db8::1", "::a00:1").
std::string formatIP(const IPAddr& ip);

struct HostPort {
    std::string host;
    std::string port;
};

// host:port, [host]:port or [host%zone]:port into host and port; fails on a
// missing port, too many colons or stray brackets.
Result<HostPort> splitHostPort(std::string_view hostport);

// host and port joined, IPv6 literals in brackets.
std::string joinHostPort(std::string_view host, std::string_view port);

}  // namespace wardlet::base
