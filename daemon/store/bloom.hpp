#pragma once

// The in-memory screen in front of the gravity database: a Bloom filter with
// 7 probes over m bits, m a power of two so that a probe is a mask. Built
// once, then published read-only; many threads call MayContain at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace wardlet::store {

inline constexpr int kBloomProbes = 7;

// The two hashes of a name over its bytes as given (no normalisation): h1 is
// FNV-1a 64, h2 a shift-add mix finished by SplitMix64 and made odd, so the
// probes h1 + i*h2 never repeat within a power-of-two table.
struct BloomHashes {
    std::uint64_t h1;
    std::uint64_t h2;
};

// One name's hashing state, advanced a byte at a time.
struct BloomHashState {
    static constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
    std::uint64_t h1 = 0xcbf29ce484222325ULL;
    std::uint64_t a = kGolden;

    void Mix(unsigned char c) noexcept {
        h1 = (h1 ^ c) * 0x100000001b3ULL;
        a ^= c + kGolden + (a << 6) + (a >> 2);
    }
    BloomHashes Finish() const noexcept {
        std::uint64_t z = (a ^ (a >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        return {h1, z | 1};
    }
};

inline BloomHashes bloomHashes(std::string_view name) noexcept {
    BloomHashState s;
    for (unsigned char c : name) s.Mix(c);
    return s.Finish();
}

// The hashes of several names (out has room for names.size()). Each byte of
// a name waits on the previous one, so the names are hashed side by side:
// their chains overlap in the CPU instead of running one after the other.
void bloomHashesMany(std::span<const std::string_view> names, BloomHashes* out) noexcept;

class BloomFilter {
public:
    // Sized for n domains: the smallest power of two of at least
    // max(10 * n, 1024) bits. n == 0 gives the empty filter, which has no bits
    // and rules out every name.
    explicit BloomFilter(std::uint64_t n);

    // Sets the name's probe bits and counts it (again, if added before).
    // Does nothing on the empty filter.
    void Add(std::string_view name) noexcept { Add(bloomHashes(name)); }
    // The same, from hashes computed beforehand.
    void Add(BloomHashes h) noexcept;

    // Adds every name of other, a filter of the same size: its bits and its
    // count.
    void Merge(const BloomFilter& other) noexcept;

    // The filter sized for n holding this one's names, when it is no larger
    // than this one: a probe's bit there is its bit here modulo the smaller
    // size, so each of its words is the OR of the words here that fall on it,
    // with no name hashed again. None when it would be larger, or either
    // filter is empty.
    std::optional<BloomFilter> FoldedTo(std::uint64_t n) const;

    // False when the name was certainly never added.
    bool MayContain(std::string_view name) const noexcept { return MayContain(bloomHashes(name)); }

    // The same, from hashes computed beforehand (see Prefetch).
    bool MayContain(BloomHashes h) const noexcept {
        if (count_ == 0 || bits_.empty()) return false;
        auto [h1, h2] = h;
        for (int i = 0; i < kBloomProbes; ++i) {
            std::uint64_t bit = (h1 + static_cast<std::uint64_t>(i) * h2) & mask_;
            if ((bits_[bit >> 6] & (std::uint64_t{1} << (bit & 63))) == 0) return false;
        }
        return true;
    }

    // Starts loading the words of the first two probes, so that several
    // names' cache misses overlap (most absent names are ruled out by then).
    void Prefetch(BloomHashes h) const noexcept {
        if (bits_.empty()) return;
        __builtin_prefetch(&bits_[(h.h1 & mask_) >> 6]);
        __builtin_prefetch(&bits_[((h.h1 + h.h2) & mask_) >> 6]);
    }

    std::span<const std::uint64_t> Bits() const noexcept { return bits_; }
    std::uint64_t Mask() const noexcept { return mask_; }
    std::uint64_t Count() const noexcept { return count_; }
    std::size_t MemoryBytes() const noexcept { return bits_.size() * sizeof(std::uint64_t); }

private:
    std::vector<std::uint64_t> bits_;
    std::uint64_t mask_ = 0;
    std::uint64_t count_ = 0;
};

}  // namespace wardlet::store
