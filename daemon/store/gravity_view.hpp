#pragma once

// What lookups read, published as one value: the Bloom filter in front and
// the exact index behind it, filled from the same rows so that the two always
// describe the same committed state.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "store/bloom.hpp"
#include "store/gravity_index.hpp"

namespace wardlet::store {

struct GravityView {
    BloomFilter bloom;
    std::shared_ptr<const GravityIndex> index;  // never null
};

class GravityViewBuilder {
public:
    // From nothing. bloomN sizes the filter (see BloomFilter), expectedNames
    // the index.
    GravityViewBuilder(std::uint64_t bloomN, std::size_t expectedNames);
    // From every row of base, which must be a view built here; bloomN sizes
    // the new filter. Base's names and, when the size allows, its filter bits
    // are taken over instead of being built again.
    GravityViewBuilder(std::uint64_t bloomN, const GravityView& base);
    GravityViewBuilder(const GravityViewBuilder&) = delete;
    GravityViewBuilder& operator=(const GravityViewBuilder&) = delete;

    // One row of the table, rows of one domain together cost least; each
    // distinct domain enters the filter once. False when the index cannot
    // take the name.
    bool Add(std::string_view domain, std::optional<std::int64_t> listID);

    // Null after a failed Add. The builder is spent.
    std::shared_ptr<const GravityView> Finish();

private:
    friend std::shared_ptr<const GravityView> viewWithout(const GravityView&, std::span<const std::int64_t>,
                                                          std::uint64_t);

    std::uint64_t bloomN_;
    BloomFilter bloom_;
    GravityIndex::Builder index_;
    // False when the filter is filled from the finished index instead of
    // name by name.
    bool incremental_ = true;
    BloomHashes hashes_{};  // of the last domain
};

// The view of base's rows plus domains on listID, a list base holds no row
// of, without a scan of the table; null when the index cannot be built.
std::shared_ptr<const GravityView> viewWith(const GravityView& base, std::uint64_t bloomN,
                                            std::span<const std::string_view> domains, std::int64_t listID);

// The view of base's rows less those of listIDs, without a scan of the
// table; null when the index cannot be built.
std::shared_ptr<const GravityView> viewWithout(const GravityView& base, std::span<const std::int64_t> listIDs,
                                               std::uint64_t bloomN);

}  // namespace wardlet::store
