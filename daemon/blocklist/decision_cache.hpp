#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "blocklist/string_map.hpp"

namespace wardlet::blocklist {

// Blocked-or-not answers of one rule snapshot: 64 shards with their own
// reader/writer locks, at most 3,125 entries each (200,000 in all).
class DecisionCache {
public:
    static constexpr std::size_t kShards = 64;
    static constexpr std::size_t kShardLimit = 3125;

    std::optional<bool> get(std::string_view key) const;
    // A full shard first drops one entry, whichever its map yields first.
    void put(std::string_view key, bool blocked);
    void erase(std::string_view key);

    // Low 6 bits of the key's FNV-1a hash.
    static std::size_t shardOf(std::string_view key);
    std::size_t shardSize(std::size_t shard) const;

private:
    struct alignas(64) Shard {
        mutable std::shared_mutex mu;
        StringMap<bool> map;
    };
    std::array<Shard, kShards> shards_;
};

}  // namespace wardlet::blocklist
