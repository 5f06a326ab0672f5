#pragma once

// The process's allocation policy, set once at start-up before any thread.

#include <malloc.h>

namespace wardlet::base {

// Blocks of 1 MiB and more come straight from the kernel and go back to it
// when freed. glibc otherwise raises that threshold to the largest block
// freed so far, after which such blocks land in the heap, which keeps their
// pages: the large buffers of a list rebuild (a list's names, their sort, an
// index's arrays) would then stay resident beside the next ones.
inline void setAllocationPolicy() {
    // A refusal leaves glibc's own policy, which only costs memory.
    (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace wardlet::base
