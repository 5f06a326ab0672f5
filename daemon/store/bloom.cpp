#include "store/bloom.hpp"

#include <algorithm>
#include <bit>

namespace wardlet::store {

BloomFilter::BloomFilter(std::uint64_t n) {
    if (n == 0) return;
    std::uint64_t m = std::bit_ceil(std::max<std::uint64_t>(10 * n, 1024));
    bits_.assign(m / 64, 0);
    mask_ = m - 1;
}

void BloomFilter::Add(std::string_view name) noexcept {
    if (bits_.empty()) return;
    auto [h1, h2] = bloomHashes(name);
    for (int i = 0; i < kBloomProbes; ++i) {
        std::uint64_t bit = (h1 + static_cast<std::uint64_t>(i) * h2) & mask_;
        bits_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
    ++count_;
}

}  // namespace wardlet::store
