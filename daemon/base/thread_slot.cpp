/*
 * Each thread's first call takes the next number; relaxed order suffices because only distinctness
 * matters.
 */
#include "base/thread_slot.hpp"

#include <atomic>

namespace wardlet::base {

std::size_t threadSlot() {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed);
    return slot;
}

}  // namespace wardlet::base
