#include "store/gravity_view.hpp"

#include <algorithm>

namespace wardlet::store {

GravityViewBuilder::GravityViewBuilder(std::uint64_t bloomN, std::size_t expectedNames)
    : bloomN_(bloomN), bloom_(bloomN), index_(expectedNames) {}

GravityViewBuilder::GravityViewBuilder(std::uint64_t bloomN, const GravityView& base)
    : bloomN_(bloomN), bloom_(0), index_(*base.index) {
    // Bits carry over only into a filter of the same size, and only from
    // one whose count is its number of names (never a damaged one).
    BloomFilter sized(bloomN);
    if (sized.Mask() == base.bloom.Mask() && base.bloom.Count() == base.index->Size()) {
        bloom_ = base.bloom;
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
        index->ForEach([this](std::string_view d, std::span<const std::int64_t>) { bloom_.Add(d); });
    }
    return std::make_shared<const GravityView>(GravityView{std::move(bloom_), std::move(index)});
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
