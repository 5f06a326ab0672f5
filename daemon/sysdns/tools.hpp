#pragma once

// The macOS tools this module drives, each by its absolute path under the
// system root, through one command runner, never through a shell.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/command_runner.hpp"

namespace wardlet::sysdns {

inline constexpr std::string_view kScutil = "/usr/sbin/scutil";
inline constexpr std::string_view kNetworksetup = "/usr/sbin/networksetup";
inline constexpr std::string_view kRoute = "/sbin/route";
inline constexpr std::string_view kDscacheutil = "/usr/bin/dscacheutil";
inline constexpr std::string_view kKillall = "/usr/bin/killall";
inline constexpr std::string_view kPfctl = "/sbin/pfctl";

// Every call is bounded; pfctl too, so a wedged pf never holds a lock forever.
inline constexpr std::chrono::seconds kToolTimeout{8};

class Tools {
public:
    Tools(platform::CommandRunner& runner, std::filesystem::path root) : runner_(runner), root_(std::move(root)) {}

    // The tool's standard output, or the runner's error text.
    Result<std::string> Run(std::string_view tool, std::vector<std::string> args) const;
    // The whole outcome, both streams merged (pfctl's notices included).
    Result<platform::CommandResult> RunMerged(std::string_view tool, std::vector<std::string> args) const;
    // A fixed system path under the root.
    std::filesystem::path Path(std::string_view absolute) const { return platform::UnderRoot(root_, absolute); }

private:
    platform::CommandRunner& runner_;
    const std::filesystem::path root_;
};

// Whether every tool is present under root: the integration is only offered
// on a system that has them.
bool ToolsPresent(const std::filesystem::path& root);

}  // namespace wardlet::sysdns
