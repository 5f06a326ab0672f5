#pragma once

// The listed names as the DNS path reads them: every distinct domain of the
// gravity table once, with the set of list ids that hold it, so that a name
// the Bloom filter lets through is answered from memory instead of by a
// SQLite read. Exact: a lookup compares the stored bytes, so a name that
// merely shares a hash with a listed one is never taken for it.
//
// Layout, for size: the names live back to back in 1 MiB blocks, each entry
// "entry number (4 bytes), length (1 byte, or 0xff and 4 more), bytes"; an
// open-addressing table of 64-bit slots holds a 32-bit tag of the name's hash
// beside a 32-bit reference to its entry; a 32-bit set number per entry names
// its list-id set. The sets are interned: the few combinations that occur are
// stored once. A million names cost about 45 MB.
//
// Built once by a Builder, then read-only and shared between threads. The
// name blocks never change once written, so the next index built from this
// one (a list added or removed) shares them and copies only the slots and
// the set numbers.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/pages.hpp"

namespace wardlet::store {

class GravityIndex {
public:
    class Builder;

    // The hash given here must be the one the index was built with for the
    // name (the Bloom filter's h1 in Gravity).
    bool Contains(std::string_view name, std::uint64_t hash) const { return find(name, hash).has_value(); }
    // True when the name is held by one of listIDs.
    bool ContainsIn(std::string_view name, std::uint64_t hash,
                    std::span<const std::int64_t> listIDs) const;

    // Distinct names held.
    std::size_t Size() const { return count_; }
    std::size_t MemoryBytes() const;

    // Calls f(name, listIDs) once per name, in the order they were added;
    // listIDs is ascending.
    template <class F>
    void ForEach(F&& f) const {
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const char* p = blocks_[b]->data();
            const char* end = p + used_[b];
            while (p < end) {
                Entry e = decode(p);
                f(e.name, setOf(sets_[e.number]));
                p = e.name.data() + e.name.size();
            }
        }
    }

private:
    GravityIndex() = default;

    struct Entry {
        std::uint32_t number;
        std::string_view name;
    };
    static Entry decode(const char* p);
    const char* entryAt(std::uint32_t ref) const;
    // The entry's number, or none.
    std::optional<std::uint32_t> find(std::string_view name, std::uint64_t hash) const;
    std::span<const std::int64_t> setOf(std::uint32_t set) const {
        return std::span(ids_).subspan(setBegin_[set], setBegin_[set + 1] - setBegin_[set]);
    }
    std::uint64_t* slots() const { return reinterpret_cast<std::uint64_t*>(slots_.data()); }
    std::size_t slotCount() const { return slotCount_; }
    // The first slot for a tag: the tag, spread, scaled to the table.
    std::size_t home(std::uint32_t tag) const {
        return static_cast<std::size_t>((std::uint64_t{tag * 0x9e3779b1U} * slotCount_) >> 32);
    }
    std::size_t after(std::size_t i) const { return i + 1 == slotCount_ ? 0 : i + 1; }

    static constexpr unsigned kBlockBits = 20;
    static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

    std::vector<std::shared_ptr<Pages>> blocks_;  // written only by the builder that made them
    std::vector<std::uint32_t> used_;             // bytes used per block
    // Slots of 64 bits, any number of them (no power of two: a million
    // names need 1.33 million slots, not 2). 0: empty; else
    // tag << 32 | (reference + 1), the reference being block << 20 | offset.
    Pages slots_;
    std::size_t slotCount_ = 0;
    std::vector<std::uint32_t> sets_;         // per entry number: its set
    std::vector<std::int64_t> ids_;           // the interned sets, back to back
    std::vector<std::uint32_t> setBegin_{0};  // set k is ids_[setBegin_[k], setBegin_[k+1])
    std::size_t count_ = 0;
};

// Fed the rows of the gravity table one by one: a domain's rows may come in
// any order, though consecutive ones (the table's own order) cost least.
class GravityIndex::Builder {
public:
    // Sized for about expectedNames distinct names; it grows past that.
    explicit Builder(std::size_t expectedNames);
    // Starts from every row of base; the new index shares base's names.
    explicit Builder(const GravityIndex& base);
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    enum class Added { kNewName, kKnownName, kFailed };
    // One row. listID is absent for a row whose id is not an integer: the
    // name then counts for Contains but for no ContainsIn. kNewName when the
    // name was not held yet. kFailed when the index cannot take the name (it
    // is out of reference space); the builder is then spent and Finish gives
    // null.
    Added Add(std::string_view domain, std::uint64_t hash, std::optional<std::int64_t> listID);
    // True when domain is the one the last Add took (its hash is then not
    // needed again).
    bool Same(std::string_view domain) const { return cur_ && domain == curName_; }

    // Takes the ids out of every name's set, for a builder made from a base.
    // False, leaving the builder spent, when a name would be left on no list
    // (a name cannot be taken out): build afresh then.
    bool Drop(std::span<const std::int64_t> listIDs);

    // The index, or null after a failure. The builder is spent.
    std::shared_ptr<const GravityIndex> Finish();

private:
    // Writes the set of the entry in progress.
    void flush();
    std::uint32_t intern(std::span<const std::int64_t> ids);
    // Room for an entry of n bytes in a block of this builder's own; null
    // when out of reference space.
    char* reserve(std::size_t n, std::uint32_t& ref);
    // A table of the given number of slots holding every entry so far.
    void resize(std::size_t slots);
    void place(std::uint64_t slot);

    std::unique_ptr<GravityIndex> index_;
    bool failed_ = false;
    std::size_t ownBlocks_ = 0;  // blocks below this index are shared
    // The entry in progress: its number and the ids seen for it so far.
    std::optional<std::uint32_t> cur_;
    std::string_view curName_;
    std::vector<std::int64_t> curIDs_;
    // The set interned last, for the next name with the same ids.
    std::optional<std::uint32_t> lastSet_;
    std::vector<std::int64_t> lastIDs_;
    std::unordered_map<std::int64_t, std::uint32_t> single_;  // one-id sets
    std::map<std::vector<std::int64_t>, std::uint32_t> multi_;  // the others
};

}  // namespace wardlet::store
