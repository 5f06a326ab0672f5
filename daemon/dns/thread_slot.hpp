#pragma once

#include <cstddef>

namespace wardlet::dns {

// A small number fixed for the life of the calling thread (0, 1, 2, ... in the
// order threads first ask), so per-thread counters and queues can be indexed
// without hashing thread ids on the hot path.
std::size_t threadSlot();

}  // namespace wardlet::dns
