#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace wardlet::base {

// A value replaced whole by writers and read on every DNS query. Readers keep a
// per-thread copy of the shared pointer and re-fetch it only when the cell's
// generation moved, so the hot path costs one atomic load and never touches
// the shared reference count (std::atomic<std::shared_ptr> takes a lock in
// libstdc++ 12).
template <class T>
class SharedCell {
public:
    explicit SharedCell(std::shared_ptr<const T> value) : cur_(std::move(value)) {}
    SharedCell(const SharedCell&) = delete;
    SharedCell& operator=(const SharedCell&) = delete;

    // The current value, for writers and occasional readers.
    std::shared_ptr<const T> load() const {
        std::lock_guard lock(mu_);
        return cur_;
    }

    void store(std::shared_ptr<const T> value) {
        {
            std::lock_guard lock(mu_);
            cur_.swap(value);
            gen_.fetch_add(1, std::memory_order_release);
        }
        // The old value, if this held its last reference, is freed here,
        // outside the lock.
    }

    // Installs desired only if the cell still holds expected.
    bool compareExchange(const std::shared_ptr<const T>& expected,
                         std::shared_ptr<const T> desired) {
        {
            std::lock_guard lock(mu_);
            if (cur_ != expected) return false;
            cur_.swap(desired);
            gen_.fetch_add(1, std::memory_order_release);
        }
        return true;
    }

    // The hot path: the calling thread's copy, refreshed when the cell
    // changed. The pointer stays valid until this thread reads this cell
    // again, so a caller must not read the cell again while it uses it.
    const T* read() const {
        std::uint64_t g = gen_.load(std::memory_order_acquire);
        Local& local = locals();
        for (Slot& s : local.slots) {
            if (s.cell == id_) {
                if (s.gen != g) refresh(s);
                return s.value.get();
            }
        }
        Slot& s = local.slots[local.victim++ % local.slots.size()];
        s.cell = id_;
        refresh(s);
        return s.value.get();
    }

private:
    struct Slot {
        std::uint64_t cell = 0;
        std::uint64_t gen = 0;
        std::shared_ptr<const T> value;
    };
    struct Local {
        std::array<Slot, 4> slots;
        unsigned victim = 0;
    };

    static Local& locals() {
        thread_local Local local;
        return local;
    }

    static std::uint64_t nextID() {
        static std::atomic<std::uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }

    void refresh(Slot& s) const {
        std::shared_ptr<const T> old = std::move(s.value);
        std::lock_guard lock(mu_);
        s.value = cur_;
        s.gen = gen_.load(std::memory_order_relaxed);
    }

    // Ids are never reused, so a slot left by a destroyed cell can never be
    // mistaken for a new one at the same address.
    const std::uint64_t id_ = nextID();
    mutable std::mutex mu_;
    std::shared_ptr<const T> cur_;
    // Read on every lookup: kept off the line the writers' lock dirties.
    alignas(64) std::atomic<std::uint64_t> gen_{1};
};

}  // namespace wardlet::base
