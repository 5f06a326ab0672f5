#pragma once

#include <string_view>

#include "base/result.hpp"

namespace wardlet::wardletd {

// An address to listen on: host:port or [host]:port, the host empty (every
// address), an IP literal (IPv6 with an optional zone) or a host name, the
// port a number from 0 to 65535 or a service name. The error says what is
// wrong, without the address.
Status checkListenAddress(std::string_view address);

// An address the DNS listeners bind: as checkListenAddress, but the port is a
// number (they look no service name up).
Status checkDNSListenAddress(std::string_view address);

// A resolver to send queries to: host:port with a host that is not empty and
// a numeric port from 1 to 65535.
Status checkResolverAddress(std::string_view address);

}  // namespace wardlet::wardletd
