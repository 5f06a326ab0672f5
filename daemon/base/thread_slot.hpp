#pragma once

#include <array>
#include <cstddef>

namespace wardlet::base {

// A small number fixed for the life of the calling thread (0, 1, 2, ... in the
// order threads first ask), so per-thread counters and queues can be indexed
// without hashing thread ids on the hot path.
std::size_t threadSlot();

// N slots of T, each thread writing to the one its threadSlot() picks, so
// counters bumped on many threads never share a cache line (T is aligned to
// one); readers sum over all of them.
template <class T, std::size_t N>
class ThreadSlots {
    static_assert(alignof(T) >= 64, "a slot must fill its own cache line");

public:
    T& local() { return slots_[threadSlot() % N]; }

    auto begin() const { return slots_.begin(); }
    auto end() const { return slots_.end(); }

private:
    std::array<T, N> slots_{};
};

}  // namespace wardlet::base
