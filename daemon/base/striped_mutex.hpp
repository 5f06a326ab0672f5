#pragma once

#include <array>
#include <cstddef>
#include <mutex>

#include "base/thread_slot.hpp"

namespace wardlet::base {

// A reader-writer lock for data read on many threads at once and written
// rarely. A reader locks only the stripe of its thread (threadSlot() % N),
// each on its own cache line, so readers on different threads write no line
// that another one reads: a shared lock word moves between cpus on every
// look-up. A writer locks every stripe, in order. Meets SharedMutex, so
// std::shared_lock and std::unique_lock hold it; a shared lock is released on
// the thread that took it.
template <std::size_t N = 8>
class StripedMutex {
    static_assert(N > 0);

public:
    void lock() {
        for (Stripe& s : stripes_) s.mu.lock();
    }
    void unlock() {
        for (std::size_t i = N; i-- > 0;) stripes_[i].mu.unlock();
    }
    bool try_lock() {
        for (std::size_t i = 0; i < N; ++i) {
            if (stripes_[i].mu.try_lock()) continue;
            while (i-- > 0) stripes_[i].mu.unlock();
            return false;
        }
        return true;
    }
    void lock_shared() { own().lock(); }
    bool try_lock_shared() { return own().try_lock(); }
    void unlock_shared() { own().unlock(); }

private:
    struct alignas(64) Stripe {
        std::mutex mu;
    };

    std::mutex& own() { return stripes_[threadSlot() % N].mu; }

    std::array<Stripe, N> stripes_;
};

}  // namespace wardlet::base
