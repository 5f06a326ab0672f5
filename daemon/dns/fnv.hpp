#pragma once

#include <cstdint>
#include <string_view>

namespace wardlet::dns {

// 64-bit FNV-1a; its low 6 bits pick one of 64 shards.
constexpr std::uint64_t fnv1a64(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull;
    for (char c : s) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 1099511628211ull;
    }
    return h;
}

constexpr std::size_t shardOf(std::string_view key) { return fnv1a64(key) & 63; }

}  // namespace wardlet::dns
