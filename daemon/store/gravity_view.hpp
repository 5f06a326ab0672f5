#pragma once

// What lookups read, published as one value: the Bloom filter in front and
// the exact index behind it, filled in the same pass over the table's rows so
// that the two always describe the same committed state.

#include <cstdint>
#include <memory>
#include <optional>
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
    // bloomN sizes the filter (see BloomFilter), expectedNames the index.
    GravityViewBuilder(std::uint64_t bloomN, std::size_t expectedNames)
        : bloom_(bloomN), index_(expectedNames) {}

    // One row of the table, rows of one domain together; each distinct
    // domain enters the filter once. False when the index cannot take it.
    bool Add(std::string_view domain, std::optional<std::int64_t> listID) {
        if (!index_.Same(domain)) {
            hashes_ = bloomHashes(domain);
            bloom_.Add(hashes_);
        }
        return index_.Add(domain, hashes_.h1, listID);
    }

    // Null after a failed Add. The builder is spent.
    std::shared_ptr<const GravityView> Finish() {
        auto index = index_.Finish();
        if (!index) return nullptr;
        return std::make_shared<const GravityView>(GravityView{std::move(bloom_), std::move(index)});
    }

private:
    BloomFilter bloom_;
    GravityIndex::Builder index_;
    BloomHashes hashes_{};  // of the last new domain
};

}  // namespace wardlet::store
