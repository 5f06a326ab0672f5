#include "blocklist/decision_cache.hpp"

#include <mutex>

namespace wardlet::blocklist {

std::size_t DecisionCache::shardOf(std::string_view key) {
    return static_cast<std::size_t>(fnv(key) & (kShards - 1));
}

std::optional<bool> DecisionCache::get(std::string_view key) const {
    std::uint64_t h = fnv(key);
    const Shard& s = shards_[h & (kShards - 1)];
    std::shared_lock lock(s.mu);
    return s.map.find(key, h);
}

bool DecisionCache::heldBlocked(std::string_view key) const {
    std::uint64_t h = fnv(key);
    std::size_t bit = blockedBit(h);
    if ((blocked_[bit / 64].load(std::memory_order_acquire) & (std::uint64_t{1} << (bit % 64))) == 0) {
        return false;
    }
    const Shard& s = shards_[h & (kShards - 1)];
    std::shared_lock lock(s.mu);
    return s.map.find(key, h) == true;
}

void DecisionCache::put(std::string_view key, bool blocked) {
    std::uint64_t h = fnv(key);
    Shard& s = shards_[h & (kShards - 1)];
    std::unique_lock lock(s.mu, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (blocked) {
        std::size_t bit = blockedBit(h);
        blocked_[bit / 64].fetch_or(std::uint64_t{1} << (bit % 64), std::memory_order_release);
    }
    s.map.put(key, h, blocked, limit_);
}

void DecisionCache::erase(std::string_view key) {
    std::uint64_t h = fnv(key);
    Shard& s = shards_[h & (kShards - 1)];
    std::unique_lock lock(s.mu);
    s.map.erase(key, h);
}

std::size_t DecisionCache::shardSize(std::size_t shard) const {
    const Shard& s = shards_[shard];
    std::shared_lock lock(s.mu);
    return s.map.size();
}

}  // namespace wardlet::blocklist
