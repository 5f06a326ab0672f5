#pragma once

// Small file helpers for tests that set up and inspect files on disk.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace wardlet::testing {

// The whole content of p; empty when it cannot be read.
std::string readFile(const std::filesystem::path& p);

// Replaces p's content and sets its permission bits to mode.
void writeFile(const std::filesystem::path& p, std::string_view content, mode_t mode = 0600);

// The permission bits of p; a failed stat fails the current test.
mode_t modeOf(const std::filesystem::path& p);

}  // namespace wardlet::testing
