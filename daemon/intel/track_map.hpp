#pragma once

// A tracker's bounded map: flat arrays by slot (each key's hash, text, record
// and the time it was last seen) under an open-addressing index of slot
// numbers. A full map evicts before it adds a key: it looks at up to
// kEvictionSample of those times, from a cursor that moves on by a sample
// each time so every entry is looked at in turn, and drops the key seen
// longest ago (the first met on ties). The sample reads consecutive memory, a
// few cache lines, rather than one scattered node per entry looked at: a
// stream of new names evicts on every query.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "intel/string_hash.hpp"

namespace wardlet::intel {

inline constexpr std::size_t kEvictionSample = 64;

template <class Track>
class TrackMap {
public:
    // Room for every key up front: the arrays never reallocate, so a Ref
    // stays where it points, and a full map reuses the evicted key's slot
    // (its key text's buffer too) instead of freeing a node and making one.
    explicit TrackMap(std::size_t limit)
        : limit_(std::max<std::size_t>(limit, 1)), index_(indexSize(limit_), kEmpty) {
        hashes_.reserve(limit_);
        keys_.reserve(limit_);
        tracks_.reserve(limit_);
        lasts_.reserve(limit_);
    }

    struct Ref {
        Track& track;
        std::int64_t& last;  // Unix milliseconds of the key's last query: what eviction reads
        bool fresh;          // made by this call
    };

    // The record under key; a new one is value-initialised, last 0, after
    // an eviction when the map holds limit keys. Valid until the next call.
    Ref track(std::string_view key) {
        const std::uint64_t h = StringHash{}(key);
        std::size_t i = home(h);
        for (; index_[i] != kEmpty; i = next(i)) {
            const std::size_t s = index_[i] - 1;
            if (hashes_[s] == h && keys_[s] == key) return {tracks_[s], lasts_[s], false};
        }
        std::size_t slot = lasts_.size();
        if (slot >= limit_) {
            slot = evict();
            keys_[slot].assign(key);
            tracks_[slot] = Track{};
            hashes_[slot] = h;
            lasts_[slot] = 0;
            // The eviction may have moved an entry into the free place found.
            for (i = home(h); index_[i] != kEmpty; i = next(i)) {}
        } else {
            hashes_.push_back(h);
            keys_.emplace_back(key);
            tracks_.emplace_back();
            lasts_.push_back(0);
        }
        index_[i] = static_cast<std::uint32_t>(slot + 1);
        return {tracks_[slot], lasts_[slot], true};
    }

    std::size_t size() const { return lasts_.size(); }
    bool contains(std::string_view key) const {
        const std::uint64_t h = StringHash{}(key);
        for (std::size_t i = home(h); index_[i] != kEmpty; i = next(i)) {
            const std::size_t s = index_[i] - 1;
            if (hashes_[s] == h && keys_[s] == key) return true;
        }
        return false;
    }

private:
    // An index place: 0 when free, else the slot number + 1.
    static constexpr std::uint32_t kEmpty = 0;
    // A power of two of at least twice the limit keeps probe runs short.
    static std::size_t indexSize(std::size_t limit) { return std::bit_ceil(std::max<std::size_t>(2 * limit, 8)); }
    std::size_t home(std::uint64_t h) const { return static_cast<std::size_t>(h) & (index_.size() - 1); }
    std::size_t next(std::size_t i) const { return (i + 1) & (index_.size() - 1); }

    // Drops the stalest key of the sample and returns its slot.
    std::size_t evict() {
        const std::size_t n = lasts_.size();
        const std::size_t sample = std::min(n, kEvictionSample);
        std::size_t victim = cursor_;
        std::int64_t oldest = lasts_[victim];
        for (std::size_t i = 1, at = cursor_; i < sample; ++i) {
            at = at + 1 == n ? 0 : at + 1;
            if (lasts_[at] < oldest) {
                victim = at;
                oldest = lasts_[at];
            }
        }
        cursor_ = (cursor_ + sample) % n;
        // Found by its slot number and hash, not its text: the stalest key
        // is the coldest, and comparing its text would read cold memory.
        std::size_t i = home(hashes_[victim]);
        while (index_[i] != static_cast<std::uint32_t>(victim + 1)) i = next(i);
        clearAt(i);
        return victim;
    }

    // Backward-shift deletion keeps every probe run unbroken without
    // tombstones.
    void clearAt(std::size_t hole) {
        for (std::size_t j = next(hole); index_[j] != kEmpty; j = next(j)) {
            const std::size_t h = home(hashes_[index_[j] - 1]);
            // The entry at j may move into the hole unless its home lies
            // cyclically in (hole, j].
            const bool stays = hole <= j ? (h > hole && h <= j) : (h > hole || h <= j);
            if (!stays) {
                index_[hole] = index_[j];
                hole = j;
            }
        }
        index_[hole] = kEmpty;
    }

    const std::size_t limit_;
    std::vector<std::uint32_t> index_;
    // By slot.
    std::vector<std::uint64_t> hashes_;
    std::vector<std::string> keys_;
    std::vector<Track> tracks_;
    std::vector<std::int64_t> lasts_;
    std::size_t cursor_ = 0;
};

}  // namespace wardlet::intel
