#pragma once

// One record type asked of every target at once.

#include <chrono>
#include <cstdint>
#include <span>
#include <stop_token>

#include "dns/wire_name.hpp"
#include "localdns/mdns_match.hpp"
#include "localdns/mdns_targets.hpp"

namespace wardlet::localdns {

// Sends one query (a fresh random ID in 1-65535, no flags, the name, qtype,
// class IN with the unicast-response bit clear) from its own ephemeral-port
// socket to each target, then reads every socket until the first decisive reply
// from an accepted sender with that ID, which it returns. A target whose socket
// cannot be opened, configured or sent from, or whose reading fails, drops out.
// Returns an empty Match when no target is left, when the time-out passes or
// soon (within 100 ms) after stop is requested. Blocks the calling thread.
Match mdnsLookup(std::stop_token stop, std::span<const Target> targets, const dns::wire::Name& name,
                 std::uint16_t qtype, std::chrono::milliseconds timeout);

}  // namespace wardlet::localdns
