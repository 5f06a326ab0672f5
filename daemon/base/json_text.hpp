#pragma once

// JSON text written straight into a string, for records sent so often that
// building a document first shows in profiles. Each writes byte for byte
// what dumpJson writes for the same value.

#include <cstdint>
#include <string>
#include <string_view>

namespace wardlet::base {

// s as a JSON string with its quotes: '"', '\' and control characters
// escaped, other text as it is, invalid UTF-8 replaced by U+FFFD.
void appendJsonString(std::string& out, std::string_view s);

// v as a JSON number: the shortest form that reads back as v, "null" when
// it is not finite.
void appendJsonNumber(std::string& out, double v);
void appendJsonNumber(std::string& out, std::int64_t v);

inline void appendJsonBool(std::string& out, bool v) { out += v ? "true" : "false"; }

}  // namespace wardlet::base
