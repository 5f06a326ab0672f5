#pragma once

namespace wardlet::base {

// Gives the calling thread a smaller share of a busy cpu than the process's
// other threads (a higher nice value on Linux; elsewhere nothing), so the
// threads that drain its work keep up when every cpu is taken. A thread that
// is alone on a cpu runs as fast as before.
void yieldCpuShare(int steps);

}  // namespace wardlet::base
