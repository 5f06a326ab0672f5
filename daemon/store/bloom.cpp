#include "store/bloom.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace wardlet::store {
namespace {

// Names hashed side by side: enough to hide most of a chain's latency, few
// enough that every state stays in a register.
constexpr std::size_t kLockstep = 3;

// Advances the first N states, longest name first, in lockstep until the
// N-th name ends, then goes on with one fewer.
template <std::size_t N>
[[gnu::always_inline]] inline void lockstep(BloomHashState (&s)[kLockstep],
                                            const unsigned char* const (&p)[kLockstep],
                                            const std::size_t (&len)[kLockstep], std::size_t pos) {
    for (; pos < len[N - 1]; ++pos) {
#pragma GCC unroll 3
        for (std::size_t k = 0; k < N; ++k) s[k].Mix(p[k][pos]);
    }
    if constexpr (N > 1) lockstep<N - 1>(s, p, len, pos);
}

// Hashes N names given longest first.
template <std::size_t N>
void hashGroup(const std::string_view* const (&names)[kLockstep], BloomHashes* const (&out)[kLockstep]) {
    BloomHashState s[kLockstep];
    const unsigned char* p[kLockstep] = {};
    std::size_t len[kLockstep] = {};
    for (std::size_t k = 0; k < N; ++k) {
        p[k] = reinterpret_cast<const unsigned char*>(names[k]->data());
        len[k] = names[k]->size();
    }
    lockstep<N>(s, p, len, 0);
    for (std::size_t k = 0; k < N; ++k) *out[k] = s[k].Finish();
}

}  // namespace

void bloomHashesMany(std::span<const std::string_view> names, BloomHashes* out) noexcept {
    for (std::size_t at = 0; at < names.size(); at += kLockstep) {
        std::size_t n = std::min(kLockstep, names.size() - at);
        const std::string_view* group[kLockstep] = {};
        BloomHashes* dest[kLockstep] = {};
        // Insertion sort by length, longest first; the matcher's suffix lists
        // come in that order already.
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t j = i;
            while (j > 0 && group[j - 1]->size() < names[at + i].size()) {
                group[j] = group[j - 1];
                dest[j] = dest[j - 1];
                --j;
            }
            group[j] = &names[at + i];
            dest[j] = &out[at + i];
        }
        switch (n) {
            case 3: hashGroup<3>(group, dest); break;
            case 2: hashGroup<2>(group, dest); break;
            default: hashGroup<1>(group, dest); break;
        }
    }
}

BloomFilter::BloomFilter(std::uint64_t n) {
    if (n == 0) return;
    std::uint64_t m = std::bit_ceil(std::max<std::uint64_t>(10 * n, 1024));
    bits_.assign(m / 64, 0);
    mask_ = m - 1;
}

void BloomFilter::Add(BloomHashes h) noexcept {
    if (bits_.empty()) return;
    auto [h1, h2] = h;
    for (int i = 0; i < kBloomProbes; ++i) {
        std::uint64_t bit = (h1 + static_cast<std::uint64_t>(i) * h2) & mask_;
        bits_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
    ++count_;
}

void BloomFilter::Merge(const BloomFilter& other) noexcept {
    if (bits_.size() != other.bits_.size()) return;
    for (std::size_t i = 0; i < bits_.size(); ++i) bits_[i] |= other.bits_[i];
    count_ += other.count_;
}

std::optional<BloomFilter> BloomFilter::FoldedTo(std::uint64_t n) const {
    BloomFilter out(n);
    if (out.bits_.empty() || bits_.empty() || out.bits_.size() > bits_.size()) return std::nullopt;
    // Both sizes are powers of two: word i lands on word i modulo the
    // smaller count.
    const std::size_t words = out.bits_.size();
    for (std::size_t i = 0; i < bits_.size(); ++i) out.bits_[i & (words - 1)] |= bits_[i];
    out.count_ = count_;
    return out;
}

}  // namespace wardlet::store
