#pragma once

#include <string_view>

namespace wardlet::intel {

// Letters, digits, "-" and "_" in dot-separated labels of 1 to 63 bytes, 253
// bytes in all: the only names that may become block rules.
bool isStrictHostName(std::string_view name);

}  // namespace wardlet::intel
