#pragma once

#include <filesystem>

namespace wardlet::app::platform {

// The daemon's data directory where the app looks for it unless a setting
// says otherwise: "/Library/Application Support/Wardlet" under the system
// root (WARDLET_SYSTEM_ROOT, as the daemon reads it).
std::filesystem::path DefaultDataDirectory();

}  // namespace wardlet::app::platform
