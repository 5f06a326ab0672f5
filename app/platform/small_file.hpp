#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace wardlet::app::platform {

// The whole of a small regular file that another program writes (a token, an
// announcement): no blocking on a FIFO or device, and a file over limit bytes
// is an error rather than read on.
Result<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit = 64 * 1024);

}  // namespace wardlet::app::platform
