#pragma once

#include <filesystem>
#include <stop_token>

#include "base/result.hpp"
#include "platform/command_runner.hpp"
#include "platform/net_interfaces.hpp"
#include "relay/relay.hpp"

namespace wardlet::relay {

// What Run reaches of the machine: the tools (through runner, under root)
// and the network interfaces.
struct System {
    platform::CommandRunner& runner;
    std::filesystem::path root = "/";
    const platform::InterfaceProvider& interfaces;
    HttpGetter get;       // empty: libcurl
    HostResolver resolve; // empty: the system resolver
};

// The relay from start to stop: the data directory, the saved state, the
// control token ("relay.token", 0640, group admin) and "relay.info"; the
// control API; the saved target and activation resumed; the 5 s poll loop.
// Returns after stop, with the forwarding switched off, or with the error
// that kept it from serving.
Status Run(std::stop_token stop, const Config& cfg, const System& sys);

}  // namespace wardlet::relay
