#pragma once

// Where the relay role checks that a pf redirect carries queries:
// WARDLET_RELAY_PROBE (host:port), 127.0.0.1:53 when unset. Read in the relay
// role only; a system root whose pf carries nothing (a test's fake one) points
// it at the server itself.

#include <string>

#include "base/result.hpp"
#include "wardletd/env_defaults.hpp"

namespace wardlet::wardletd {

inline constexpr const char* kRelayProbeDefault = "127.0.0.1:53";

// The probe address, or the one-line error that ends the start.
Result<std::string> relayProbe(const EnvLookup& env);

}  // namespace wardlet::wardletd
