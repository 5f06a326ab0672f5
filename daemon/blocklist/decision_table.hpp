#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace wardlet::blocklist {

// One shard's map from key text to blocked-or-not, packed: key bytes in one
// arena, 16-byte entries and an open-addressing index of 32-bit slots. About
// 65 bytes per entry of a 30-byte name where a node-based map takes over 100,
// and a lookup touches the index, one entry and the key bytes. An index slot
// also holds 16 bits of the key's hash, so a key that is not held rarely
// touches an entry. Not thread-safe: the shard's lock guards it. Callers pass
// the key's hash; its low 6 bits (the shard number) are not used here.
class DecisionTable {
public:
    std::optional<bool> find(std::string_view key, std::uint64_t hash) const;
    // Inserts or updates. When a new key finds the table at limit entries,
    // one entry (the first one held) goes first.
    void put(std::string_view key, std::uint64_t hash, bool value, std::size_t limit);
    void erase(std::string_view key, std::uint64_t hash);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint64_t hash;
        std::uint32_t keyOffset;
        std::uint16_t keyLength;
        bool value;
    };
    static constexpr std::uint32_t kEmpty = 0;
    // An index slot: hash tag << 16 | (entry number + 1).
    static constexpr std::size_t kMaxEntries = 0xfffe;
    static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 48) << 16; }
    static std::size_t entryOf(std::uint32_t slot) { return (slot & 0xffff) - 1; }
    static std::uint32_t slotValue(std::uint64_t hash, std::size_t entry) {
        return tagOf(hash) | static_cast<std::uint32_t>(entry + 1);
    }

    std::size_t home(std::uint64_t hash) const { return (hash >> 6) & (index_.size() - 1); }
    std::string_view keyOf(const Entry& e) const { return {keys_.data() + e.keyOffset, e.keyLength}; }
    // Index slot holding the entry with this key, or the empty slot where it
    // would go; index_ must not be empty.
    std::size_t slotFor(std::string_view key, std::uint64_t hash) const;
    std::size_t slotOfEntry(std::size_t entry) const;
    void removeAt(std::size_t entry);
    void clearSlot(std::size_t slot);
    void grow();
    // Makes room for length more key bytes.
    void roomForKey(std::size_t length);

    std::vector<std::uint32_t> index_;  // slot values; kEmpty when free
    std::vector<Entry> entries_;
    std::vector<char> keys_;  // a vector: its reserve allocates what it is asked for
    std::size_t garbage_ = 0;  // bytes of removed keys still in keys_
};

}  // namespace wardlet::blocklist
