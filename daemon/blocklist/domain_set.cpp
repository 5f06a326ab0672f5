/*
 * Keeps a set of names as length-prefixed records in blocks, found through a linear-probing table
 * of references. An insert grows the table if needed, finds the slot, makes room in the last
 * block, writes the record and only then fills the slot. There is no removal, so a probe can stop
 * at the first empty slot. The blocks alone hold enough to rebuild the table, which is how it
 * grows.
 */
#include "blocklist/domain_set.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace wardlet::blocklist {
namespace {

std::size_t hashOf(std::string_view s) { return std::hash<std::string_view>{}(s); }

std::size_t tableSizeFor(std::size_t expected) {
    // At most half full: linear probing stays short, and a probe that meets
    // another name costs a read of that name.
    std::size_t want = expected * 2 + 1;
    // For 1000 expected names this gives 2001, rounded up to 2048 slots; for 0 it gives the
    // minimum of 16. The power of two lets probes wrap with a mask.
    return std::bit_ceil(std::max<std::size_t>(want, 16));
}

}  // namespace

DomainSet::DomainSet(std::size_t expected) : slots_(tableSizeFor(expected), 0) {}

// Needs a nonzero reference. Reference 1 is block 0, offset 0; reference 1048577 is block 1,
// offset 0.
std::string_view DomainSet::at(std::uint32_t ref) const {
    std::uint32_t v = ref - 1;
    const char* p = blocks_[v >> kBlockBits].get() + (v & (kBlockSize - 1));
    return {p + 1, static_cast<unsigned char>(*p)};
}

// Makes sure the last block has need more bytes, so a record never spans two blocks. False means
// the reference space is used up.
bool DomainSet::reserve(std::size_t need) {
    if (!blocks_.empty() && used_.back() + need <= lastCapacity_) return true;
    if (!blocks_.empty() && used_.back() + need <= kBlockSize) {
        // Grow the last block in place of reference space: copy it into one
        // twice as large (at most 1 MiB is ever copied).
        std::size_t cap = lastCapacity_;
        while (cap < used_.back() + need) cap *= 2;
        cap = std::min(cap, kBlockSize);
        auto bigger = std::make_unique_for_overwrite<char[]>(cap);
        std::memcpy(bigger.get(), blocks_.back().get(), used_.back());
        blocks_.back() = std::move(bigger);
        lastCapacity_ = cap;
        return true;
    }
    if (blocks_.size() == kMaxBlocks) return false;
    lastCapacity_ = blocks_.empty() ? 4096 : kBlockSize;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(lastCapacity_));
    used_.push_back(0);
    return true;
}

// Returns the slot holding the name or the empty slot where it belongs. The loop ends because the
// table is kept at most half full; it must not be called on a table without slots.
std::size_t DomainSet::findSlot(std::string_view name, std::size_t hash) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        std::uint32_t ref = slots_[i];
        if (ref == 0 || at(ref) == name) return i;
    }
}

bool DomainSet::contains(std::string_view name) const {
    if (count_ == 0 || name.empty() || name.size() > 255) return false;
    return slots_[findSlot(name, hashOf(name))] != 0;
}

void DomainSet::grow() {
    std::size_t size = slots_.empty() ? 16 : slots_.size() * 2;
    slots_.clear();
    slots_.shrink_to_fit();  // the old table goes before the new one comes
    slots_.assign(size, 0);
    std::size_t mask = size - 1;
    // Walk the names in storage order: sequential reads, not one per slot.
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        const char* base = blocks_[b].get();
        for (std::size_t off = 0; off < used_[b];) {
            auto n = static_cast<unsigned char>(base[off]);
            // Stored names are distinct, so any free slot will do and no names are compared.
            std::size_t i = hashOf(std::string_view(base + off + 1, n)) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = static_cast<std::uint32_t>((b << kBlockBits) | off) + 1;
            off += 1 + n;
        }
    }
}

bool DomainSet::insert(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    // With 16 slots the eighth name still fits and the ninth doubles the table. This comes before
    // findSlot because growing moves every slot.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::size_t hash = hashOf(name);
    std::size_t slot = findSlot(name, hash);
    if (slots_[slot] != 0) return false;

    std::size_t need = 1 + name.size();
    if (!reserve(need)) return false;
    std::size_t off = used_.back();
    char* p = blocks_.back().get() + off;
    p[0] = static_cast<char>(name.size());
    std::memcpy(p + 1, name.data(), name.size());
    // A record takes at least two bytes, so none starts at the very last offset and the plus one
    // cannot wrap round to 0, the empty mark.
    slots_[slot] = static_cast<std::uint32_t>(((blocks_.size() - 1) << kBlockBits) | off) + 1;
    used_.back() = static_cast<std::uint32_t>(off + need);
    ++count_;
    return true;
}

std::size_t DomainSet::memoryBytes() const {
    std::size_t bytes = slots_.capacity() * sizeof(std::uint32_t) +
                        blocks_.capacity() * sizeof(blocks_[0]) + used_.capacity() * sizeof(used_[0]);
    if (!blocks_.empty()) bytes += (blocks_.size() - 1) * kBlockSize + lastCapacity_;
    return bytes;
}

}  // namespace wardlet::blocklist
