#pragma once

// Query parameters and the numeric readers every handler shares.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace wardlet::api {

// The first value of the parameter name in a raw query ("a=1&b=x+y"),
// decoded ("+" is a blank); none when absent or badly escaped.
std::optional<std::string> QueryParam(std::string_view query, std::string_view name);
// The first value, or empty text.
std::string QueryValue(std::string_view query, std::string_view name);

// The parameter as a decimal integer; missing, non-numeric, zero, negative or
// out-of-range values give def.
std::int64_t IntParam(std::string_view query, std::string_view name, std::int64_t def);

// The start of the statistics window in Unix milliseconds: now minus "hours"
// hours (24 when unusable); a window reaching before the epoch starts at 0.
std::int64_t SinceMs(std::string_view query, const base::Clock& clock);

// A path value "id" that must be a decimal 64-bit integer; the refusal text
// as the error.
Result<std::int64_t> PathID(std::string_view id);

}  // namespace wardlet::api
