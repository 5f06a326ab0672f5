#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::base {

// Durations in the text form users and config files write: "30s", "1h30m",
// "1.5ms", "-2m", "0". Units: ns, us, µs, μs, ms, s, m, h.
Result<std::chrono::nanoseconds> parseDuration(std::string_view text);

// The shortest text form: "0s", "1.5µs", "100ms", "1m30s", "24h0m0s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace wardlet::base
