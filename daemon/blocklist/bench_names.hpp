#pragma once

// Synthetic host names for benchmarks: fixed seed, realistic lengths
// (about 20-28 bytes), every name distinct.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace wardlet::blocklist::bench {

inline std::string syntheticName(std::uint64_t i, std::string_view salt = "") {
    static constexpr std::array<std::string_view, 16> words = {
        "ads",   "track", "metric", "pixel", "cdn",   "stat",  "beacon", "serve",
        "media", "count", "log",    "event", "click", "promo", "tag",    "sync"};
    static constexpr std::array<std::string_view, 6> tlds = {"com", "net", "org", "io", "co", "info"};
    // SplitMix64 steps from a fixed seed: cheap and the same on every run.
    std::uint64_t state = 0x5eed ^ (i * 0x9e3779b97f4a7c15ULL);
    auto rng = [&state] {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    std::string s(words[rng() % words.size()]);
    s += std::to_string(i);
    s += salt;
    s += '.';
    s += words[rng() % words.size()];
    s += words[rng() % words.size()];
    s += '.';
    s += tlds[rng() % tlds.size()];
    return s;
}

}  // namespace wardlet::blocklist::bench
