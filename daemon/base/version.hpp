#pragma once

#include <string_view>

namespace wardlet::base {

// The daemon's version, as the metrics, health, readiness and discovery
// answers report it.
inline constexpr std::string_view kVersion = "1.0.3";

}  // namespace wardlet::base
