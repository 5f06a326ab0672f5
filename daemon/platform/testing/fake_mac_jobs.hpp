#pragma once

// The fake tools of the app's root scripts: launchctl (bootstrap parses and
// checks a job description and starts its program with the fake root as
// WARDLET_SYSTEM_ROOT; bootout stops it, kickstart restarts it, print tells
// whether it is loaded), pkill (only on processes a fake started), pkgutil's
// receipts, BSD sed's in-place line deletion and chown with root:wheel.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/command_runner.hpp"
#include "platform/testing/fake_mac_state.hpp"

namespace wardlet::platform::fake {

CommandResult launchctl(State& s, const std::filesystem::path& root,
                        const std::vector<std::string>& a);
CommandResult pkill(State& s, const std::vector<std::string>& a);
CommandResult pkgutil(State& s, const std::vector<std::string>& a);
CommandResult sedInPlace(const std::vector<std::string>& a);
CommandResult chown(const std::vector<std::string>& a);

// Whether pid runs (a zombie does not).
bool Running(int pid);

}  // namespace wardlet::platform::fake
