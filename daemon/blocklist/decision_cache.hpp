#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "blocklist/decision_table.hpp"

namespace wardlet::blocklist {

// Blocked-or-not answers of one rule snapshot: 64 shards, each a packed table
// under its own reader/writer lock, at most 3,125 entries each (200,000 in
// all).
class DecisionCache {
public:
    static constexpr std::size_t kShards = 64;
    static constexpr std::size_t kShardLimit = 3125;
    // A full shard remembers the keys it turned away for about this many of
    // them (see admit).
    static constexpr std::size_t kSeenWindow = 2048;

    // Rule changes install a new cache rather than editing this one, so an
    // answer here was always decided under this cache's rules. shardLimit
    // other than the default only for tests.
    explicit DecisionCache(std::size_t shardLimit = kShardLimit) : limit_(shardLimit) {}

    std::optional<bool> get(std::string_view key) const;
    // True when the key is held with the answer blocked. Most keys asked this
    // way (parents of a queried name) were never stored blocked, and a bit
    // map of the keys ever stored blocked rules them out without a lock.
    bool heldBlocked(std::string_view key) const;
    // The cache is an optimisation, so a shard busy with another writer is
    // skipped rather than waited for. A full shard first drops one entry.
    void put(std::string_view key, bool blocked);
    // As put, except that a key new to a full shard goes in only when it is
    // asked again soon after: on a stream of names each seen once (blocked
    // names spread over a list far larger than the cache), storing every one
    // would only push out another such name, at the cost of an eviction per
    // query and no answer ever taken from the cache. A shard with room stores
    // at once, as put does.
    void admit(std::string_view key, bool blocked);
    void erase(std::string_view key);
    // Drops every entry and gives back their memory, for a daemon gone idle:
    // its next queries are decided again. The bits of keys stored blocked
    // stay, since a set bit only means "look in the shard".
    void release();

    // Low 6 bits of the key's FNV-1a hash.
    static std::size_t shardOf(std::string_view key);
    std::size_t shardSize(std::size_t shard) const;
    std::size_t shardLimit() const { return limit_; }

private:
    // The keys a full shard turned away lately, one bit per hash, forgotten
    // all at once after kSeenWindow of them; a key whose bit is set (or that
    // shares it with another) counts as asked again. 2 KB per shard.
    class Seen {
    public:
        static constexpr unsigned kBitsLog2 = 14;
        static constexpr std::size_t kBits = std::size_t{1} << kBitsLog2;
        // True when the key's bit was set; sets it otherwise.
        bool testAndSet(std::uint64_t h);

    private:
        std::array<std::uint64_t, kBits / 64> bits_{};
        std::size_t added_ = 0;
    };

    struct alignas(64) Shard {
        mutable std::shared_mutex mu;
        DecisionTable map;
        Seen seen;  // guarded by mu
    };

    // Under the shard's exclusive lock.
    void store(Shard& s, std::uint64_t h, std::string_view key, bool blocked);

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

    // One bit per hash of every key ever stored blocked in this cache; bits
    // are never cleared (a set bit only means "look in the shard"). The bits
    // used lie above those that pick the shard, the table slot and its tag.
    static constexpr std::size_t kBlockedBits = std::size_t{1} << 20;
    static std::size_t blockedBit(std::uint64_t h) { return (h >> 24) & (kBlockedBits - 1); }

    const std::size_t limit_;
    std::array<Shard, kShards> shards_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> blocked_ =
        std::make_unique<std::atomic<std::uint64_t>[]>(kBlockedBits / 64);
};

}  // namespace wardlet::blocklist
