/*
 * Gives the default data directory as a fixed path placed under whatever root SystemRoot()
 * reports, so it moves along with that root.
 */
#include "platform/system_paths.hpp"

#include "platform/command_runner.hpp"

namespace wardlet::app::platform {

std::filesystem::path DefaultDataDirectory() {
    return wardlet::platform::UnderRoot(wardlet::platform::SystemRoot(),
                                        "/Library/Application Support/Wardlet");
}

}  // namespace wardlet::app::platform
