/*
 * Remembers blocked-or-not answers in separately locked shards. A keyed call hashes the key once;
 * the low bits choose the shard and the same hash then goes to its table. Reads share a shard's
 * lock, while put and admit only try for the exclusive one and give up when readers or a writer
 * hold it, so a later get may miss. erase and release wait for the lock, so their removal does
 * happen.
 */
#include "blocklist/decision_cache.hpp"

#include <mutex>
#include <utility>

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
    // A missing key gives an empty optional, which does not equal true.
    return s.map.find(key, h) == true;
}

void DecisionCache::store(Shard& s, std::uint64_t h, std::string_view key, bool blocked) {
    if (blocked) {
        // The bit is set before the entry goes in, so a held blocked entry has its bit set. Bit
        // 70, for example, is bit 6 of word 1.
        std::size_t bit = blockedBit(h);
        blocked_[bit / 64].fetch_or(std::uint64_t{1} << (bit % 64), std::memory_order_release);
    }
    s.map.put(key, h, blocked, limit_);
}

void DecisionCache::put(std::string_view key, bool blocked) {
    std::uint64_t h = fnv(key);
    Shard& s = shards_[h & (kShards - 1)];
    std::unique_lock lock(s.mu, std::try_to_lock);
    if (!lock.owns_lock()) return;
    store(s, h, key, blocked);
}

void DecisionCache::admit(std::string_view key, bool blocked) {
    std::uint64_t h = fnv(key);
    Shard& s = shards_[h & (kShards - 1)];
    std::unique_lock lock(s.mu, std::try_to_lock);
    if (!lock.owns_lock()) return;
    // A key held already is updated in place and evicts nothing.
    if (s.map.size() >= limit_ && !s.map.find(key, h) && !s.seen.testAndSet(h)) return;
    store(s, h, key, blocked);
}

bool DecisionCache::Seen::testAndSet(std::uint64_t h) {
    // The top bits of a multiple of the hash: they depend on all of its bits,
    // unlike those that chose the shard and the table slot.
    std::size_t bit = static_cast<std::size_t>((h * 0x9e3779b97f4a7c15ULL) >> (64 - kBitsLog2));
    std::uint64_t& word = bits_[bit / 64];
    std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    if ((word & mask) != 0) return true;
    // The 2,049th new key clears the map and counts as the first of the next window.
    if (++added_ > kSeenWindow) {
        bits_.fill(0);
        added_ = 1;
    }
    word |= mask;
    return false;
}

void DecisionCache::erase(std::string_view key) {
    std::uint64_t h = fnv(key);
    Shard& s = shards_[h & (kShards - 1)];
    std::unique_lock lock(s.mu);
    s.map.erase(key, h);
}

void DecisionCache::release() {
    for (Shard& s : shards_) {
        DecisionTable gone;  // freed after the lock is released
        std::unique_lock lock(s.mu);
        gone = std::exchange(s.map, DecisionTable{});
        s.seen = Seen{};
    }
}

std::size_t DecisionCache::shardSize(std::size_t shard) const {
    const Shard& s = shards_[shard];
    std::shared_lock lock(s.mu);
    return s.map.size();
}

}  // namespace wardlet::blocklist
