#include "base/alloc_policy.hpp"

#include <malloc.h>

#include <cstddef>

// jemalloc's control entry, declared weak: it resolves only in binaries that
// link jemalloc, and is null in the others.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));

namespace wardlet::base {

void setAllocationPolicy() {
    // A refusal leaves glibc's own policy, which only costs memory.
    (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void decayUnusedPages() {
    if (mallctl == nullptr) return;
    // 4096 is MALLCTL_ARENAS_ALL: every arena. A failure only keeps pages
    // for longer.
    (void)mallctl("arena.4096.decay", nullptr, nullptr, nullptr, 0);
}

}  // namespace wardlet::base
