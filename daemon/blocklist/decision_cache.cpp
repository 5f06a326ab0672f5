#include "blocklist/decision_cache.hpp"

#include <mutex>
#include <shared_mutex>

namespace wardlet::blocklist {

std::size_t DecisionCache::shardOf(std::string_view key) {
    return static_cast<std::size_t>(fnv(key) & (kShards - 1));
}

std::optional<bool> DecisionCache::get(std::string_view key) const {
    Hashed k{key, fnv(key)};
    const Shard& s = shards_[k.hash & (kShards - 1)];
    std::shared_lock lock(s.mu);
    auto it = s.map.find(k);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
}

void DecisionCache::put(std::string_view key, bool blocked) {
    Hashed k{key, fnv(key)};
    Shard& s = shards_[k.hash & (kShards - 1)];
    std::unique_lock lock(s.mu);
    if (auto it = s.map.find(k); it != s.map.end()) {
        it->second = blocked;
        return;
    }
    if (s.map.size() >= kShardLimit) s.map.erase(s.map.begin());
    s.map.emplace(key, blocked);
}

void DecisionCache::erase(std::string_view key) {
    Hashed k{key, fnv(key)};
    Shard& s = shards_[k.hash & (kShards - 1)];
    std::unique_lock lock(s.mu);
    if (auto it = s.map.find(k); it != s.map.end()) s.map.erase(it);
}

std::size_t DecisionCache::shardSize(std::size_t shard) const {
    const Shard& s = shards_[shard];
    std::shared_lock lock(s.mu);
    return s.map.size();
}

}  // namespace wardlet::blocklist
