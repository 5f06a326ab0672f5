#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::wardletd {

// An integer literal as flags take it: optional sign, then decimal digits, or
// digits after 0x, 0o, 0b or a leading 0 (octal), underscores allowed between
// digits (and after a base prefix). Errors: "parse error", "value out of range".
Result<std::int64_t> parseIntLiteral(std::string_view text);

// A plain signed decimal integer (no base prefixes, no underscores, no blanks).
Result<std::int64_t> parseDecimal(std::string_view text);

// "1", "t", "T", "TRUE", "true", "True" and the false forms; else "parse error".
Result<bool> parseBoolText(std::string_view text);

// Shortest decimal text that reads back as the same double, never an exponent:
// 5300 gives "5300", 0.5 gives "0.5", 1e21 gives "1000000000000000000000".
std::string plainNumber(double value);

}  // namespace wardlet::wardletd
