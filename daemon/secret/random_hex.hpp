#pragma once

#include <cstddef>
#include <string>

#include "base/result.hpp"

namespace wardlet::secret {

// n bytes from the kernel's cryptographic random source as 2n lower-case hex
// digits, high nibble first.
Result<std::string> randomHex(std::size_t n);

}  // namespace wardlet::secret
