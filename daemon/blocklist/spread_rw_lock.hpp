#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace wardlet::blocklist {

// A reader/writer lock whose readers count themselves in one of several
// cache-line-sized slots (picked per thread), so threads that read the same
// data do not fight over one lock word. Writers are rare and short: they
// raise a flag, wait for the reader slots to drain, and spin while another
// writer holds the lock. Usable with std::shared_lock and std::unique_lock.
class SpreadRWLock {
public:
    void lock_shared() {
        auto& slot = readers_[slotIndex()].count;
        for (;;) {
            slot.fetch_add(1, std::memory_order_seq_cst);
            if (!writer_.load(std::memory_order_seq_cst)) return;
            slot.fetch_sub(1, std::memory_order_release);
            while (writer_.load(std::memory_order_acquire)) std::this_thread::yield();
        }
    }
    void unlock_shared() { readers_[slotIndex()].count.fetch_sub(1, std::memory_order_release); }

    void lock() {
        while (writer_.exchange(true, std::memory_order_seq_cst)) {
            while (writer_.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
        for (auto& r : readers_) {
            while (r.count.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
        }
    }
    void unlock() { writer_.store(false, std::memory_order_release); }

private:
    static constexpr std::size_t kSlots = 8;
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> count{0};
    };

    static std::size_t slotIndex() {
        static std::atomic<std::size_t> next{0};
        thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
        return mine;
    }

    std::array<Slot, kSlots> readers_;
    alignas(64) std::atomic<bool> writer_{false};
};

}  // namespace wardlet::blocklist
