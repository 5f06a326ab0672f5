#pragma once

// Approximate least-recently-seen eviction for the tracker's bounded maps:
// sample a few entries (at most 64) and drop the one seen longest ago, instead
// of keeping an order or sorting. The sample starts at a rotating bucket so
// that every part of the map is visited in turn. Each entry looked at is a
// cache miss, and a stream of new names evicts on every query: 16 keeps the
// pick close to the oldest at a quarter of 64's cost.

#include <cstddef>
#include <cstdint>

namespace wardlet::intel {

inline constexpr std::size_t kEvictionSample = 16;

// Map values have a `last` field (Unix milliseconds of the last query).
template <class Map>
void evictStalest(Map& map, std::size_t& cursor) {
    const std::size_t buckets = map.bucket_count();
    const typename Map::key_type* victim = nullptr;
    std::int64_t oldest = 0;
    std::size_t seen = 0;
    std::size_t b = cursor % buckets;
    for (std::size_t walked = 0; walked < buckets && seen < kEvictionSample; ++walked) {
        for (auto it = map.begin(b); it != map.end(b) && seen < kEvictionSample; ++it, ++seen) {
            if (victim == nullptr || it->second.last < oldest) {
                victim = &it->first;
                oldest = it->second.last;
            }
        }
        b = (b + 1) % buckets;
    }
    cursor = b;
    if (victim != nullptr) map.erase(map.find(*victim));
}

}  // namespace wardlet::intel
