#pragma once

#include <optional>
#include <string>

#include "wardletd/flags.hpp"

namespace wardlet::wardletd {

// Counts whose 0 also stands for every negative value (the default, off,
// unlimited, keep nothing) are raised to 0, so that each count start-up hands
// on fits the int its component takes once checkValues has passed.
void normaliseCounts(Flags& f);

// The values the role (daemon or -relay) uses, checked before anything is
// opened: the data directory, the listen and resolver addresses, the ports
// and the counts that have an upper limit. The fatal line of the first that
// is unusable, or nothing.
std::optional<std::string> checkValues(const Flags& f);

}  // namespace wardlet::wardletd
