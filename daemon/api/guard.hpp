#pragma once

// The outermost filter: which Host names the API answers (so a DNS-rebinding
// page cannot reach it under a name of its own) and that writes come from a
// page of the same origin.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/message.hpp"

namespace wardlet::api {

// host already lower-cased, without port and brackets: "localhost", names
// ending in ".local", IP literals, and the allowed entries ("*", exact names,
// "*.suffix" for names strictly below the suffix).
bool HostAllowed(std::string_view host, const std::vector<std::string>& allowed);

// The refusal of a request, or none when it passes. path: the clean path.
std::optional<net::Response> Guard(const net::Request& request, std::string_view path,
                                   const std::vector<std::string>& allowed, bool isDev);

}  // namespace wardlet::api
