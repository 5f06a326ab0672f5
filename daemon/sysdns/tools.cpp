/*
 * Resolves a tool's fixed path under the root and passes it, with an argument vector and the
 * shared time-out, to the command runner.
 */
#include "sysdns/tools.hpp"

#include <unistd.h>

namespace wardlet::sysdns {

Result<std::string> Tools::Run(std::string_view tool, std::vector<std::string> args) const {
    return platform::RunOutput(runner_, {.path = Path(tool).string(), .args = std::move(args), .timeout = kToolTimeout});
}

Result<platform::CommandResult> Tools::RunMerged(std::string_view tool, std::vector<std::string> args) const {
    return runner_.Run(
        {.path = Path(tool).string(), .args = std::move(args), .timeout = kToolTimeout, .mergeStderr = true});
}

bool ToolsPresent(const std::filesystem::path& root) {
    for (auto tool : {kScutil, kNetworksetup, kRoute, kDscacheutil, kKillall, kPfctl}) {
        // One tool that is missing or not executable by the real user is enough for false.
        if (::access(platform::UnderRoot(root, tool).c_str(), X_OK) != 0) return false;
    }
    return true;
}

}  // namespace wardlet::sysdns
