#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::base {

using TimePoint = std::chrono::system_clock::time_point;

// The local zone's offset from UTC at t, in seconds.
int localOffsetSeconds(TimePoint t);

// RFC 3339 date and time with up to nine fraction digits (trailing zeros and a
// bare point dropped) and the zone offset ("Z" for UTC):
// "2024-05-01T12:00:00.25+02:00".
std::string formatRFC3339(TimePoint t, int offsetSeconds);
// The same written at the end of out.
void appendRFC3339(std::string& out, TimePoint t, int offsetSeconds);

// The same in the local zone.
std::string formatRFC3339Local(TimePoint t);

// Reads RFC 3339 text with an optional fraction and a "Z" or ±hh:mm offset.
Result<TimePoint> parseRFC3339(std::string_view text);

}  // namespace wardlet::base
