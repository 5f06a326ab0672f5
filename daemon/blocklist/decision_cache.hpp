#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>

#include "blocklist/spread_rw_lock.hpp"
#include <string_view>
#include <unordered_map>


namespace wardlet::blocklist {

namespace decision_cache_detail {

// 64-bit FNV-1a with the published offset basis and prime.
inline std::uint64_t fnv(std::string_view key) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// A key with its FNV-1a hash, which picks the shard and serves the shard's
// map as well, so a lookup hashes the key once.
struct Hashed {
    std::string_view key;
    std::uint64_t hash;
};
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const Hashed& k) const noexcept { return k.hash; }
    std::size_t operator()(std::string_view k) const noexcept { return fnv(k); }
};
struct KeyEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    bool operator()(const Hashed& a, std::string_view b) const noexcept { return a.key == b; }
    bool operator()(std::string_view a, const Hashed& b) const noexcept { return a == b.key; }
};

}  // namespace decision_cache_detail
}  // namespace wardlet::blocklist

#if defined(__GLIBCXX__)
// Keep hash codes in the nodes (see string_map.hpp): a bucket walk must not
// rehash every key it passes.
template <>
struct std::__is_fast_hash<wardlet::blocklist::decision_cache_detail::KeyHash> : std::false_type {};
#endif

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
    using Hashed = decision_cache_detail::Hashed;
    using Map = std::unordered_map<std::string, bool, decision_cache_detail::KeyHash,
                                   decision_cache_detail::KeyEq>;
    struct alignas(64) Shard {
        mutable SpreadRWLock mu;
        Map map;
    };

    static std::uint64_t fnv(std::string_view key) { return decision_cache_detail::fnv(key); }
    std::array<Shard, kShards> shards_;
};

}  // namespace wardlet::blocklist
