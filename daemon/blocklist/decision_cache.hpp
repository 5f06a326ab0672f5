#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "blocklist/decision_table.hpp"
#include "blocklist/spread_rw_lock.hpp"

namespace wardlet::blocklist {

// Blocked-or-not answers of one rule snapshot: 64 shards with their own
// reader/writer locks, at most 3,125 entries each (200,000 in all). The locks
// spread their readers over several cache lines, so hot names read by many
// DNS threads at once do not bounce one lock word between cores.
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
        mutable SpreadRWLock mu;
        DecisionTable map;
    };

    // 64-bit FNV-1a with the published offset basis and prime; it picks the
    // shard and places the key in the shard's table.
    static std::uint64_t fnv(std::string_view key) {
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (unsigned char c : key) {
            h ^= c;
            h *= 0x100000001b3ULL;
        }
        return h;
    }
    std::array<Shard, kShards> shards_;
};

}  // namespace wardlet::blocklist
