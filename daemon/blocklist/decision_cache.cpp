#include "blocklist/decision_cache.hpp"

#include <mutex>

namespace wardlet::blocklist {

std::size_t DecisionCache::shardOf(std::string_view key) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(h & (kShards - 1));
}

std::optional<bool> DecisionCache::get(std::string_view key) const {
    const Shard& s = shards_[shardOf(key)];
    std::shared_lock lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
}

void DecisionCache::put(std::string_view key, bool blocked) {
    Shard& s = shards_[shardOf(key)];
    std::unique_lock lock(s.mu);
    if (auto it = s.map.find(key); it != s.map.end()) {
        it->second = blocked;
        return;
    }
    if (s.map.size() >= kShardLimit) s.map.erase(s.map.begin());
    s.map.emplace(key, blocked);
}

void DecisionCache::erase(std::string_view key) {
    Shard& s = shards_[shardOf(key)];
    std::unique_lock lock(s.mu);
    if (auto it = s.map.find(key); it != s.map.end()) s.map.erase(it);
}

std::size_t DecisionCache::shardSize(std::size_t shard) const {
    const Shard& s = shards_[shard];
    std::shared_lock lock(s.mu);
    return s.map.size();
}

}  // namespace wardlet::blocklist
