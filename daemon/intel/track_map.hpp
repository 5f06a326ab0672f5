#pragma once

// A tracker's bounded map: each key's record, and beside the records, in one
// dense array, the time each key was last seen. A full map evicts before it
// adds a key: it looks at up to kEvictionSample of those times, from a cursor
// that moves on by a sample each time so every entry is looked at in turn,
// and drops the key seen longest ago (the first met on ties). The sample reads
// consecutive memory, a few cache lines, rather than one scattered map node
// per entry looked at: a stream of new names evicts on every query.

#include <algorithm>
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
    // Buckets for every key up front: the map never rehashes, so the
    // iterators kept by slot stay valid.
    explicit TrackMap(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) { map_.reserve(limit_); }

    struct Ref {
        Track& track;
        std::int64_t& last;  // Unix milliseconds of the key's last query: what eviction reads
        bool fresh;          // made by this call
    };

    // The record under key; a new one is value-initialised, last 0, after
    // an eviction when the map holds limit keys. Valid until the next call.
    Ref track(std::string_view key) {
        if (auto it = map_.find(key); it != map_.end()) return {it->second.track, lasts_[it->second.slot], false};
        std::size_t slot = lasts_.size();
        if (map_.size() >= limit_) {
            slot = evict();
        } else {
            lasts_.push_back(0);
            nodes_.emplace_back();
        }
        auto it = map_.try_emplace(std::string(key)).first;
        it->second.slot = slot;
        nodes_[slot] = it;
        lasts_[slot] = 0;
        return {it->second.track, lasts_[slot], true};
    }

    std::size_t size() const { return map_.size(); }
    bool contains(std::string_view key) const { return map_.find(key) != map_.end(); }

private:
    struct Node {
        Track track{};
        std::size_t slot = 0;
    };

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
        // By its kept iterator: the stalest key is the coldest, and finding
        // it by its text again costs a look-up of cold memory.
        map_.erase(nodes_[victim]);
        return victim;
    }

    const std::size_t limit_;
    StringMap<Node> map_;
    std::vector<std::int64_t> lasts_;                              // by slot
    std::vector<typename StringMap<Node>::iterator> nodes_;  // by slot
    std::size_t cursor_ = 0;
};

}  // namespace wardlet::intel
