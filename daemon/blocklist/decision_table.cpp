#include "blocklist/decision_table.hpp"

#include <algorithm>

namespace wardlet::blocklist {

std::size_t DecisionTable::slotFor(std::string_view key, std::uint64_t hash) const {
    std::size_t mask = index_.size() - 1;
    std::uint32_t tag = tagOf(hash);
    for (std::size_t i = home(hash);; i = (i + 1) & mask) {
        std::uint32_t v = index_[i];
        if (v == kEmpty) return i;
        if ((v & 0xffff0000u) != tag) continue;
        const Entry& e = entries_[entryOf(v)];
        if (e.hash == hash && keyOf(e) == key) return i;
    }
}

std::size_t DecisionTable::slotOfEntry(std::size_t entry) const {
    std::size_t mask = index_.size() - 1;
    for (std::size_t i = home(entries_[entry].hash);; i = (i + 1) & mask) {
        if (index_[i] != kEmpty && entryOf(index_[i]) == entry) return i;
    }
}

std::optional<bool> DecisionTable::find(std::string_view key, std::uint64_t hash) const {
    if (entries_.empty()) return std::nullopt;
    std::uint32_t v = index_[slotFor(key, hash)];
    if (v == kEmpty) return std::nullopt;
    return entries_[entryOf(v)].value;
}

void DecisionTable::put(std::string_view key, std::uint64_t hash, bool value, std::size_t limit) {
    if (key.size() > UINT16_MAX) return;  // never a DNS name
    limit = std::min(limit, kMaxEntries);
    if (!index_.empty()) {
        if (std::uint32_t v = index_[slotFor(key, hash)]; v != kEmpty) {
            entries_[entryOf(v)].value = value;
            return;
        }
    }
    if (entries_.size() >= limit && !entries_.empty()) removeAt(0);
    if ((entries_.size() + 1) * 2 > index_.size()) grow();
    // A full table stops at its limit instead of at the next power of two.
    if (entries_.size() == entries_.capacity()) {
        entries_.reserve(std::max(entries_.size() + 1, std::min(limit, std::max<std::size_t>(16, entries_.capacity() * 2))));
    }
    roomForKey(key.size());
    std::size_t slot = slotFor(key, hash);
    entries_.push_back(Entry{hash, static_cast<std::uint32_t>(keys_.size()),
                             static_cast<std::uint16_t>(key.size()), value});
    keys_.insert(keys_.end(), key.begin(), key.end());
    index_[slot] = slotValue(hash, entries_.size() - 1);
}

void DecisionTable::erase(std::string_view key, std::uint64_t hash) {
    if (entries_.empty()) return;
    std::uint32_t v = index_[slotFor(key, hash)];
    if (v != kEmpty) removeAt(entryOf(v));
}

void DecisionTable::removeAt(std::size_t entry) {
    clearSlot(slotOfEntry(entry));
    garbage_ += entries_[entry].keyLength;
    std::size_t last = entries_.size() - 1;
    if (entry != last) {
        // The last entry takes the freed place; its index slot follows.
        index_[slotOfEntry(last)] = slotValue(entries_[last].hash, entry);
        entries_[entry] = entries_[last];
    }
    entries_.pop_back();
}

void DecisionTable::roomForKey(std::size_t length) {
    if (keys_.size() + length <= keys_.capacity() && keys_.size() + length <= UINT32_MAX) return;
    // The arena is full: the live keys move to a new one with a quarter of
    // their size to spare, and the bytes of removed keys stay behind with the
    // old one. A table at its limit, where every insert evicts, so holds at
    // most 1.25 times its live key bytes, and moves them once every quarter
    // of them evicted.
    const std::size_t live = keys_.size() - garbage_ + length;
    std::vector<char> next;
    next.reserve(live + live / 4 + 64);
    for (Entry& e : entries_) {
        const char* from = keys_.data() + e.keyOffset;
        e.keyOffset = static_cast<std::uint32_t>(next.size());
        next.insert(next.end(), from, from + e.keyLength);
    }
    keys_ = std::move(next);
    garbage_ = 0;
}

void DecisionTable::clearSlot(std::size_t slot) {
    // Backward-shift deletion keeps every probe chain unbroken without
    // tombstones.
    std::size_t mask = index_.size() - 1;
    std::size_t hole = slot;
    for (std::size_t j = (hole + 1) & mask; index_[j] != kEmpty; j = (j + 1) & mask) {
        std::size_t h = home(entries_[entryOf(index_[j])].hash);
        // The entry at j may move into the hole unless its home lies
        // cyclically in (hole, j].
        bool stays = hole <= j ? (h > hole && h <= j) : (h > hole || h <= j);
        if (!stays) {
            index_[hole] = index_[j];
            hole = j;
        }
    }
    index_[hole] = kEmpty;
}

void DecisionTable::grow() {
    std::size_t size = index_.empty() ? 16 : index_.size() * 2;
    index_.assign(size, kEmpty);
    std::size_t mask = size - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        std::size_t i = home(entries_[e].hash);
        while (index_[i] != kEmpty) i = (i + 1) & mask;
        index_[i] = slotValue(entries_[e].hash, e);
    }
}

}  // namespace wardlet::blocklist
