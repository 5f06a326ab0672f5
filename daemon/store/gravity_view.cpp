#include "store/gravity_view.hpp"

#include <algorithm>

namespace wardlet::store {

GravityViewBuilder::GravityViewBuilder(std::uint64_t bloomN, std::size_t expectedNames)
    : bloomN_(bloomN), bloom_(bloomN), index_(expectedNames) {}

GravityViewBuilder::GravityViewBuilder(std::uint64_t bloomN, const GravityView& base)
    : bloomN_(bloomN), bloom_(0), index_(*base.index) {
    // Bits carry over into a filter of the same size or a smaller one (when
    // lists went), and only from one whose count is its number of names
    // (never a damaged one). A larger filter needs every name hashed again.
    std::optional<BloomFilter> folded;
    if (base.bloom.Count() == base.index->Size()) folded = base.bloom.FoldedTo(bloomN);
    if (folded) {
        bloom_ = std::move(*folded);
    } else {
        incremental_ = false;
    }
}

bool GravityViewBuilder::Add(std::string_view domain, std::optional<std::int64_t> listID) {
    if (!index_.Same(domain)) hashes_ = bloomHashes(domain);
    auto added = index_.Add(domain, hashes_.h1, listID);
    if (added == GravityIndex::Builder::Added::kNewName && incremental_) bloom_.Add(hashes_);
    return added != GravityIndex::Builder::Added::kFailed;
}

std::shared_ptr<const GravityView> GravityViewBuilder::Finish() {
    auto index = index_.Finish();
    if (!index) return nullptr;
    if (!incremental_) {
        bloom_ = BloomFilter(bloomN_);
        // A group of names hashed side by side, then its bits set.
        constexpr std::size_t kGroup = 16;
        std::string_view group[kGroup];
        BloomHashes hashes[kGroup];
        std::size_t n = 0;
        auto addGroup = [&] {
            bloomHashesMany(std::span(group, n), hashes);
            for (std::size_t i = 0; i < n; ++i) bloom_.Add(hashes[i]);
            n = 0;
        };
        index->ForEach([&](std::string_view d, std::span<const std::int64_t>) {
            group[n++] = d;
            if (n == kGroup) addGroup();
        });
        addGroup();
    }
    return std::make_shared<const GravityView>(GravityView{std::move(bloom_), std::move(index)});
}

std::shared_ptr<const GravityView> viewWith(const GravityView& base, std::uint64_t bloomN,
                                            std::span<const std::string_view> domains, std::int64_t listID) {
    GravityViewBuilder next(bloomN, base);
    for (std::string_view d : domains) {
        if (!next.Add(d, listID)) return nullptr;
    }
    return next.Finish();
}

std::shared_ptr<const GravityView> viewWithout(const GravityView& base, std::span<const std::int64_t> listIDs,
                                               std::uint64_t bloomN) {
    {
        GravityViewBuilder next(bloomN, base);
        // Every name keeps a list: the names, and so the filter bits, stay.
        if (next.index_.Drop(listIDs)) return next.Finish();
    }
    // Some names go: a new index of those left, and a new filter.
    GravityViewBuilder next(bloomN, base.index->Size());
    bool ok = true;
    base.index->ForEach([&](std::string_view d, std::span<const std::int64_t> ids) {
        // A name held only by rows whose id is no integer stays: no removal
        // by id touches it.
        if (ids.empty()) ok = ok && next.Add(d, std::nullopt);
        for (std::int64_t id : ids) {
            if (std::find(listIDs.begin(), listIDs.end(), id) == listIDs.end()) ok = ok && next.Add(d, id);
        }
    });
    return ok ? next.Finish() : nullptr;
}

}  // namespace wardlet::store
