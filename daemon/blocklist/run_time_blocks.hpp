#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace wardlet::blocklist {

// Exact deny names added while the daemon runs, beside the rules of a
// snapshot: at most a fixed number, the oldest forgotten first, so adding one
// costs the same whatever the set holds and no query can grow it without
// bound. Read on every query: a lookup takes a shard's lock only when a
// lock-free count of names per hash slot says the name may be held.
class RunTimeBlocks {
public:
    // A limit of 0 holds nothing.
    explicit RunTimeBlocks(std::size_t limit);
    RunTimeBlocks(const RunTimeBlocks&) = delete;
    RunTimeBlocks& operator=(const RunTimeBlocks&) = delete;

    // True when the name was not held; at the limit the oldest name goes.
    bool insert(std::string_view name);
    bool contains(std::string_view name) const;
    // The name or its first parent (down to the last label) that is held.
    std::optional<std::string_view> walkMatch(std::string_view name) const;
    void clear();

    std::size_t size() const { return size_.load(std::memory_order_acquire); }
    std::size_t limit() const { return limit_; }
    // Oldest first, for inspection.
    std::vector<std::string> names() const;

private:
    static constexpr std::size_t kShards = 16;
    static constexpr std::size_t kSlots = std::size_t{1} << 16;
    struct alignas(64) Shard {
        mutable std::shared_mutex mu;
        // Views of the names held in order_, whose elements never move.
        std::unordered_set<std::string_view> names;
    };
    static std::size_t hashOf(std::string_view s) { return std::hash<std::string_view>{}(s); }
    static std::size_t shardOf(std::size_t h) { return h & (kShards - 1); }
    static std::size_t slotOf(std::size_t h) { return (h >> 4) & (kSlots - 1); }
    bool held(std::string_view name, std::size_t h) const;
    void evictOldest();

    const std::size_t limit_;
    mutable std::mutex writeMu_;     // one writer at a time; guards order_
    std::deque<std::string> order_;  // oldest first
    std::array<Shard, kShards> shards_;
    std::unique_ptr<std::atomic<std::uint32_t>[]> slots_ =
        std::make_unique<std::atomic<std::uint32_t>[]>(kSlots);
    std::atomic<std::size_t> size_{0};
};

}  // namespace wardlet::blocklist
