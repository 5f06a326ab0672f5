#pragma once

#include <cstdint>

namespace wardlet::testing {

// A port free on 127.0.0.1 for both UDP and TCP at the time of asking.
std::uint16_t freePort();

}  // namespace wardlet::testing
