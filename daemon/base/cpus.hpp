#pragma once

namespace wardlet::base {

// How many processors this process may run on (its affinity mask, so a server
// pinned to four cores counts four); at least 1.
int UsableCpus();

}  // namespace wardlet::base
