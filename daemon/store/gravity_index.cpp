#include "store/gravity_index.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace wardlet::store {
namespace {

constexpr std::uint8_t kLongName = 0xff;  // the length follows in 4 bytes

std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash ^ (hash >> 32)); }

std::uint32_t load32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::size_t entrySize(std::size_t nameLen) {
    return 4 + 1 + (nameLen >= kLongName ? 4 : 0) + nameLen;
}

}  // namespace

GravityIndex::Entry GravityIndex::decode(const char* p) {
    Entry e{load32(p), {}};
    auto len = static_cast<std::uint8_t>(p[4]);
    if (len == kLongName) {
        e.name = std::string_view(p + 9, load32(p + 5));
    } else {
        e.name = std::string_view(p + 5, len);
    }
    return e;
}

const char* GravityIndex::entryAt(std::uint32_t ref) const {
    return blocks_[ref >> kBlockBits].get() + (ref & (kBlockSize - 1));
}

void GravityIndex::Prefetch(std::uint64_t hash) const noexcept {
    if (slots_.empty()) return;
    __builtin_prefetch(&slots_[(std::uint64_t{tagOf(hash)} * 0x9e3779b97f4a7c15ULL) >> shift_]);
}

const char* GravityIndex::find(std::string_view name, std::uint64_t hash) const {
    if (count_ == 0) return nullptr;
    std::uint32_t tag = tagOf(hash);
    for (std::uint64_t i = (std::uint64_t{tag} * 0x9e3779b97f4a7c15ULL) >> shift_;; i = (i + 1) & mask_) {
        std::uint64_t s = slots_[i];
        if (s == 0) return nullptr;
        if ((s >> 32) != tag) continue;
        const char* e = entryAt(static_cast<std::uint32_t>(s) - 1);
        if (decode(e).name == name) return e;
    }
}

bool GravityIndex::ContainsIn(std::string_view name, std::uint64_t hash,
                              std::span<const std::int64_t> listIDs) const {
    const char* e = find(name, hash);
    if (e == nullptr) return false;
    auto held = setOf(load32(e));
    for (std::int64_t id : listIDs) {
        if (std::binary_search(held.begin(), held.end(), id)) return true;
    }
    return false;
}

std::size_t GravityIndex::MemoryBytes() const {
    return blocks_.size() * kBlockSize + slots_.size() * sizeof(std::uint64_t) +
           ids_.size() * sizeof(std::int64_t) + setBegin_.size() * sizeof(std::uint32_t);
}

GravityIndex::Builder::Builder(std::size_t expectedNames) : index_(new GravityIndex()) {
    // Damaged counts may promise far more names than the table holds: the
    // table grows instead of being sized for them.
    expectedNames = std::min<std::size_t>(expectedNames, std::size_t{1} << 24);
    // At most three quarters full: short probe runs at little cost in size.
    std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, expectedNames + expectedNames / 3 + 1));
    index_->slots_.assign(slots, 0);
    index_->mask_ = slots - 1;
    index_->shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
}

void GravityIndex::Builder::place(std::uint64_t slot) {
    GravityIndex& x = *index_;
    auto tag = static_cast<std::uint32_t>(slot >> 32);
    std::uint64_t i = (std::uint64_t{tag} * 0x9e3779b97f4a7c15ULL) >> x.shift_;
    while (x.slots_[i] != 0) i = (i + 1) & x.mask_;
    x.slots_[i] = slot;
}

void GravityIndex::Builder::grow() {
    GravityIndex& x = *index_;
    std::vector<std::uint64_t> old = std::move(x.slots_);
    x.slots_.assign(old.size() * 2, 0);
    x.mask_ = x.slots_.size() - 1;
    x.shift_ -= 1;
    for (std::uint64_t s : old) {
        if (s != 0) place(s);
    }
}

char* GravityIndex::Builder::reserve(std::size_t n, std::uint32_t& ref) {
    GravityIndex& x = *index_;
    if (n > kBlockSize) return nullptr;
    if (x.blocks_.empty() || x.used_.back() + n > kBlockSize) {
        // References hold 32 bits: 4096 blocks of 1 MiB. A block is
        // allocated whole but left untouched, so its unused tail costs no
        // memory.
        if (x.blocks_.size() == (std::size_t{1} << (32 - kBlockBits))) return nullptr;
        x.blocks_.emplace_back(new char[kBlockSize]);
        x.used_.push_back(0);
    }
    std::size_t b = x.blocks_.size() - 1;
    ref = static_cast<std::uint32_t>((b << kBlockBits) | x.used_[b]);
    char* p = x.blocks_[b].get() + x.used_[b];
    x.used_[b] += static_cast<std::uint32_t>(n);
    return p;
}

bool GravityIndex::Builder::Add(std::string_view domain, std::uint64_t hash,
                                std::optional<std::int64_t> listID) {
    if (failed_) return false;
    auto addID = [this, &listID] {
        if (!listID) return;
        auto at = std::lower_bound(curIDs_.begin(), curIDs_.end(), *listID);
        if (at == curIDs_.end() || *at != *listID) curIDs_.insert(at, *listID);
    };
    if (Same(domain)) {
        addID();
        return true;
    }
    flush();

    GravityIndex& x = *index_;
    std::uint32_t tag = tagOf(hash);
    if (x.count_ > 0) {
        // A domain met again after others: reopen its entry.
        for (std::uint64_t i = (std::uint64_t{tag} * 0x9e3779b97f4a7c15ULL) >> x.shift_;;
             i = (i + 1) & x.mask_) {
            std::uint64_t s = x.slots_[i];
            if (s == 0) break;
            if ((s >> 32) != tag) continue;
            char* e = const_cast<char*>(x.entryAt(static_cast<std::uint32_t>(s) - 1));
            Entry old = decode(e);
            if (old.name != domain) continue;
            cur_ = e;
            curName_ = old.name;
            auto held = x.setOf(old.set);
            curIDs_.assign(held.begin(), held.end());
            addID();
            return true;
        }
    }

    std::uint32_t ref = 0;
    char* p = reserve(entrySize(domain.size()), ref);
    if (p == nullptr) {
        failed_ = true;
        return false;
    }
    if ((x.count_ + 1) * 4 > x.slots_.size() * 3) grow();
    std::memset(p, 0, 4);
    char* name = p + 5;
    if (domain.size() >= kLongName) {
        p[4] = static_cast<char>(kLongName);
        auto len = static_cast<std::uint32_t>(domain.size());
        std::memcpy(p + 5, &len, sizeof len);
        name = p + 9;
    } else {
        p[4] = static_cast<char>(domain.size());
    }
    std::memcpy(name, domain.data(), domain.size());
    place(std::uint64_t{tag} << 32 | (std::uint64_t{ref} + 1));
    ++x.count_;
    cur_ = p;
    curName_ = std::string_view(name, domain.size());
    curIDs_.clear();
    addID();
    return true;
}

std::uint32_t GravityIndex::Builder::intern() {
    GravityIndex& x = *index_;
    auto add = [&x](std::span<const std::int64_t> ids) {
        x.ids_.insert(x.ids_.end(), ids.begin(), ids.end());
        x.setBegin_.push_back(static_cast<std::uint32_t>(x.ids_.size()));
        return static_cast<std::uint32_t>(x.setBegin_.size() - 2);
    };
    if (curIDs_.size() == 1) {
        auto [it, fresh] = single_.try_emplace(curIDs_[0], 0);
        if (fresh) it->second = add(curIDs_);
        return it->second;
    }
    auto [it, fresh] = multi_.try_emplace(curIDs_, 0);
    if (fresh) it->second = add(curIDs_);
    return it->second;
}

void GravityIndex::Builder::flush() {
    if (cur_ == nullptr) return;
    std::uint32_t set = intern();
    std::memcpy(cur_, &set, sizeof set);
    cur_ = nullptr;
}

std::shared_ptr<const GravityIndex> GravityIndex::Builder::Finish() {
    flush();
    if (failed_ || !index_) return nullptr;
    return std::shared_ptr<const GravityIndex>(index_.release());
}

}  // namespace wardlet::store
