#pragma once

// Taking one of several queues' locks without waiting behind another thread.
//
// Public API (namespace wardlet::base):
//   lockFirstFree(n, first, at, takes, lock)
//       of the queues at(0) .. at(n - 1), from index first on (wrapping round), locks
//       the first whose mutex `mu` no thread holds right now and that takes(queue)
//       accepts under that lock; returns its index with the lock in lock, or n (lock
//       left empty) when there is none. Never waits.
//
// A thread that answers queries hands work to background threads through queues
// of theirs. A background thread holds its queue's lock only for moments, but one
// preempted in such a moment keeps it for as long as it then waits for a cpu,
// which on a busy machine can be a scheduler slice of another program's: an
// answering thread waiting for that lock would hold up every query it has. It
// takes another queue instead, and waits only when no other will do.

#include <cstddef>
#include <mutex>

namespace wardlet::base {

template <class At, class Takes>
std::size_t lockFirstFree(std::size_t n, std::size_t first, At at, Takes takes, std::unique_lock<std::mutex>& lock) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = (first + i) % n;
        auto& q = at(k);
        std::unique_lock held(q.mu, std::try_to_lock);
        if (held.owns_lock() && takes(q)) {
            lock = std::move(held);
            return k;
        }
    }
    return n;
}

}  // namespace wardlet::base
