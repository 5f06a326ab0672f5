#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::sysdns {

// Replaces path's content atomically (temporary file, sync, rename); an
// existing file keeps its permission bits, a new one gets newMode.
Status writeKeepingMode(const std::filesystem::path& path, std::string_view data, mode_t newMode);

// The whole file, or the error; a missing file is an error like any other.
Result<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace wardlet::sysdns
