#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::wardletd {

// "localhost" exactly, or an address literal in 127.0.0.0/8 or ::1 (IPv4-mapped
// forms included; no brackets, no zone). Empty text is not loopback.
bool isLoopback(std::string_view host);

// "server" or "standalone". "auto" (or blank) picks server when the API is
// reachable from the network, or with advertise or a LAN interface.
Result<std::string> resolveMode(std::string_view mode, std::string_view apiAddress, bool advertise,
                                std::string_view lanInterface);

}  // namespace wardlet::wardletd
