#pragma once

// The process's allocation policy: set once at start-up before any thread,
// and the periodic hand-back of the pages the allocator keeps for reuse.

namespace wardlet::base {

// Blocks of 1 MiB and more come straight from the kernel and go back to it
// when freed. glibc otherwise raises that threshold to the largest block
// freed so far, after which such blocks land in the heap, which keeps their
// pages: the large buffers of a list rebuild (a list's names, their sort, an
// index's arrays) would then stay resident beside the next ones.
void setAllocationPolicy();

// Gives back to the kernel the freed pages that jemalloc has kept unused for
// longer than its decay time (cmake/jemalloc_conf.cpp), in every arena. jemalloc
// does that on its own only when an arena's threads allocate again, so what a
// burst freed would stay resident for as long as those threads sit idle.
// Cheap when there is nothing to give back: meant for a tick of about the
// decay time. Does nothing where jemalloc is not the allocator (sanitizer
// builds and the tests keep their own).
void decayUnusedPages();

}  // namespace wardlet::base
