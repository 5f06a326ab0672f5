/*
 * Answers whether a name is listed, and on which lists, from an in-memory table, and builds that
 * table. A lookup folds the hash to a tag, probes the slots from the tag's home and compares the
 * stored bytes; the entry number then leads through sets_ to a run of ids_. Builder::Add gathers
 * one name's ids in curIDs_, and flush interns them when another name arrives or Drop or Finish
 * runs. After a failure Add refuses further rows and Finish gives null.
 */
#include "store/gravity_index.hpp"

#include <algorithm>
#include <cstring>

namespace wardlet::store {
namespace {

constexpr std::uint8_t kLongName = 0xff;  // the length follows in 4 bytes

// Home slot and slot tag both come from this value, so building and lookup must fold alike. A hash
// below 2^32 is its own tag.
std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash ^ (hash >> 32)); }

// Entries are packed without padding, so a number may sit at any address; memcpy reads it without
// an alignment demand.
std::uint32_t load32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Must agree with what Add writes and decode reads: "a.com" takes 4 + 1 + 5 = 10 bytes, a name of
// 300 bytes 4 + 1 + 4 + 300 = 309.
std::size_t entrySize(std::size_t nameLen) {
    return 4 + 1 + (nameLen >= kLongName ? 4 : 0) + nameLen;
}

// At most three quarters full: short probe runs at little cost in size.
std::size_t slotsFor(std::size_t names) { return std::max<std::size_t>(16, names + names / 3 + 1); }

}  // namespace

GravityIndex::Entry GravityIndex::decode(const char* p) {
    Entry e{load32(p), {}};
    // Plain char may be signed; without the cast 0xff could read as -1 and miss the marker.
    auto len = static_cast<std::uint8_t>(p[4]);
    if (len == kLongName) {
        e.name = std::string_view(p + 9, load32(p + 5));
    } else {
        e.name = std::string_view(p + 5, len);
    }
    return e;
}

// The low 20 bits are the offset, the rest the block: 0x300010 is byte 16 of block 3.
const char* GravityIndex::entryAt(std::uint32_t ref) const {
    return blocks_[ref >> kBlockBits]->data() + (ref & (kBlockSize - 1));
}

// The probe has no other stop than a match or an empty slot. It ends because the builder keeps
// more slots than names, both when growing and when Finish shrinks the table.
std::optional<std::uint32_t> GravityIndex::find(std::string_view name, std::uint64_t hash) const {
    if (count_ == 0) return std::nullopt;
    std::uint32_t tag = tagOf(hash);
    const std::uint64_t* table = slots();
    for (std::size_t i = home(tag);; i = after(i)) {
        std::uint64_t s = table[i];
        if (s == 0) return std::nullopt;
        if ((s >> 32) != tag) continue;
        Entry e = decode(entryAt(static_cast<std::uint32_t>(s) - 1));
        if (e.name == name) return e.number;
    }
}

// The held ids must be ascending for the binary search; listIDs may come in any order. A name with
// an empty set matches no id.
bool GravityIndex::ContainsIn(std::string_view name, std::uint64_t hash,
                              std::span<const std::int64_t> listIDs) const {
    auto e = find(name, hash);
    if (!e) return false;
    auto held = setOf(sets_[*e]);
    for (std::int64_t id : listIDs) {
        if (std::binary_search(held.begin(), held.end(), id)) return true;
    }
    return false;
}

// Counts the bytes used in each block, not its full size. Blocks shared by two indexes count in
// both.
std::size_t GravityIndex::MemoryBytes() const {
    std::size_t used = 0;
    for (std::uint32_t u : used_) used += u;
    return used + slots_.size() + sets_.size() * sizeof(std::uint32_t) +
           ids_.size() * sizeof(std::int64_t) + setBegin_.size() * sizeof(std::uint32_t);
}

GravityIndex::Builder::Builder(std::size_t expectedNames) : index_(new GravityIndex()) {
    // Damaged counts may promise far more names than the table holds: the
    // table grows instead of being sized for them.
    expectedNames = std::min<std::size_t>(expectedNames, std::size_t{1} << 24);
    resize(slotsFor(expectedNames));
    index_->sets_.reserve(expectedNames);
}

GravityIndex::Builder::Builder(const GravityIndex& base) : index_(new GravityIndex()) {
    GravityIndex& x = *index_;
    x.blocks_ = base.blocks_;
    x.used_ = base.used_;
    // The blocks keep their order and the table its size, so the references and slot positions
    // stay valid and nothing is rehashed.
    x.slots_ = Pages(base.slots_.size(), Pages::Fill::kPopulated);
    std::memcpy(x.slots_.data(), base.slots_.data(), base.slots_.size());
    x.slotCount_ = base.slotCount_;
    x.sets_ = base.sets_;
    x.ids_ = base.ids_;
    x.setBegin_ = base.setBegin_;
    x.count_ = base.count_;
    // Makes reserve open a new block for the first new name; filling up base's last block would
    // write to memory that base shares.
    ownBlocks_ = x.blocks_.size();
    // The intern maps are not part of an index, so they are rebuilt here; otherwise known
    // combinations would be stored again.
    for (std::uint32_t set = 0; set + 1 < x.setBegin_.size(); ++set) {
        auto ids = x.setOf(set);
        if (ids.size() == 1) {
            single_.emplace(ids[0], set);
        } else {
            multi_.emplace(std::vector<std::int64_t>(ids.begin(), ids.end()), set);
        }
    }
}

// Compares no names: the entry must not be in the table yet, and a slot must be free.
void GravityIndex::Builder::place(std::uint64_t slot) {
    GravityIndex& x = *index_;
    std::uint64_t* table = x.slots();
    auto tag = static_cast<std::uint32_t>(slot >> 32);
    std::size_t i = x.home(tag);
    while (table[i] != 0) i = x.after(i);
    table[i] = slot;
}

void GravityIndex::Builder::resize(std::size_t slots) {
    GravityIndex& x = *index_;
    Pages old = std::exchange(x.slots_, Pages(slots * sizeof(std::uint64_t), Pages::Fill::kPopulated));
    // Set before any place call, since home and after reckon with it.
    x.slotCount_ = slots;
    const auto* from = reinterpret_cast<const std::uint64_t*>(old.data());
    for (std::size_t i = 0; i < old.size() / sizeof(std::uint64_t); ++i) {
        if (from[i] != 0) place(from[i]);
    }
}

char* GravityIndex::Builder::reserve(std::size_t n, std::uint32_t& ref) {
    GravityIndex& x = *index_;
    if (n > kBlockSize) return nullptr;
    // The first test also covers a builder with no blocks, where used_.back() would have nothing
    // to read.
    if (x.blocks_.size() == ownBlocks_ || x.used_.back() + n > kBlockSize) {
        // References hold 32 bits: 4096 blocks of 1 MiB. A block is
        // allocated whole but left untouched, so its unused tail costs no
        // memory.
        if (x.blocks_.size() == (std::size_t{1} << (32 - kBlockBits))) return nullptr;
        x.blocks_.push_back(std::make_shared<Pages>(kBlockSize));
        x.used_.push_back(0);
    }
    std::size_t b = x.blocks_.size() - 1;
    ref = static_cast<std::uint32_t>((b << kBlockBits) | x.used_[b]);
    char* p = x.blocks_[b]->data() + x.used_[b];
    x.used_[b] += static_cast<std::uint32_t>(n);
    return p;
}

GravityIndex::Builder::Added GravityIndex::Builder::Add(std::string_view domain, std::uint64_t hash,
                                                        std::optional<std::int64_t> listID) {
    if (failed_) return Added::kFailed;
    auto addID = [this, &listID] {
        if (!listID) return;
        // Keeps the ids ascending and free of duplicates, as ContainsIn needs and so that equal
        // sets compare equal in intern.
        auto at = std::lower_bound(curIDs_.begin(), curIDs_.end(), *listID);
        if (at == curIDs_.end() || *at != *listID) curIDs_.insert(at, *listID);
    };
    if (Same(domain)) {
        addID();
        return Added::kKnownName;
    }
    // Must come before curIDs_ is refilled below, or the previous name would lose its ids.
    flush();

    GravityIndex& x = *index_;
    std::uint32_t tag = tagOf(hash);
    std::uint64_t* table = x.slots();
    std::size_t i = x.home(tag);
    for (; table[i] != 0; i = x.after(i)) {
        if ((table[i] >> 32) != tag) continue;
        Entry old = decode(x.entryAt(static_cast<std::uint32_t>(table[i]) - 1));
        if (old.name != domain) continue;
        // A name held already (by base, or met again after others): its
        // entry takes the new id.
        cur_ = old.number;
        // Views the stored bytes, not the caller's, which need not outlive this call.
        curName_ = old.name;
        auto held = x.setOf(x.sets_[old.number]);
        curIDs_.assign(held.begin(), held.end());
        addID();
        return Added::kKnownName;
    }

    std::uint32_t ref = 0;
    char* p = reserve(entrySize(domain.size()), ref);
    if (p == nullptr) {
        failed_ = true;
        return Added::kFailed;
    }
    // Grown only for a name that is new: a builder taken from a full base
    // and fed names it holds already keeps its table as it is.
    if ((x.count_ + 1) * 4 > x.slotCount() * 3) {
        // With 16 slots the twelfth name still fits (48 > 48 fails) and the thirteenth doubles the
        // table (52 > 48). The old table pointer and position are void afterwards.
        resize(x.slotCount() * 2);
        table = x.slots();
        for (i = x.home(tag); table[i] != 0; i = x.after(i)) {}
    }
    auto number = static_cast<std::uint32_t>(x.sets_.size());
    // A placeholder until flush writes the real set number.
    x.sets_.push_back(0);
    std::memcpy(p, &number, sizeof number);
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
    // The + 1 keeps the first entry, at reference 0, from looking empty. It cannot carry into the
    // tag, as an entry has at least 5 bytes and so never starts at a block's last byte.
    table[i] = std::uint64_t{tag} << 32 | (std::uint64_t{ref} + 1);
    ++x.count_;
    cur_ = number;
    curName_ = std::string_view(name, domain.size());
    curIDs_.clear();
    addID();
    return Added::kNewName;
}

bool GravityIndex::Builder::Drop(std::span<const std::int64_t> listIDs) {
    flush();
    GravityIndex& x = *index_;
    // Each set once: what it becomes without the ids.
    std::vector<std::uint32_t> becomes(x.setBegin_.size() - 1);
    std::vector<std::int64_t> kept;
    for (std::uint32_t set = 0; set < becomes.size(); ++set) {
        auto ids = x.setOf(set);
        kept.clear();
        for (std::int64_t id : ids) {
            if (std::find(listIDs.begin(), listIDs.end(), id) == listIDs.end()) kept.push_back(id);
        }
        if (kept.empty() && !ids.empty()) {
            // Its names would be on no list. Whether any entry has it is
            // not known yet; only a name actually left out fails.
            becomes[set] = UINT32_MAX;
            continue;
        }
        // intern may move ids_ and leave the ids span dangling, so it gets the separate copy in
        // kept and ids is not read after it.
        becomes[set] = kept.size() == ids.size() ? set : intern(kept);
    }
    for (std::uint32_t& set : x.sets_) {
        set = becomes[set];
        if (set == UINT32_MAX) {
            failed_ = true;
            return false;
        }
    }
    return true;
}

std::uint32_t GravityIndex::Builder::intern(std::span<const std::int64_t> ids) {
    GravityIndex& x = *index_;
    auto add = [&x, ids] {
        x.ids_.insert(x.ids_.end(), ids.begin(), ids.end());
        x.setBegin_.push_back(static_cast<std::uint32_t>(x.ids_.size()));
        // setBegin_ holds one element more than there are sets: after the first add it has two,
        // giving set 0.
        return static_cast<std::uint32_t>(x.setBegin_.size() - 2);
    };
    if (ids.size() == 1) {
        auto [it, fresh] = single_.try_emplace(ids[0], 0);
        if (fresh) it->second = add();
        return it->second;
    }
    auto [it, fresh] = multi_.try_emplace(std::vector<std::int64_t>(ids.begin(), ids.end()), 0);
    if (fresh) it->second = add();
    return it->second;
}

void GravityIndex::Builder::flush() {
    if (!cur_) return;
    // Neighbouring names mostly share their set: no lookup then.
    if (!lastSet_ || curIDs_ != lastIDs_) {
        lastSet_ = intern(curIDs_);
        lastIDs_ = curIDs_;
    }
    index_->sets_[*cur_] = *lastSet_;
    // Same is false from here on, so a later row for this name goes through the table and reloads
    // its set.
    cur_.reset();
}

std::shared_ptr<const GravityIndex> GravityIndex::Builder::Finish() {
    flush();
    if (failed_ || !index_) return nullptr;
    // Sized for the rows, the table may hold far fewer names.
    if (std::size_t fit = slotsFor(index_->count_); fit < index_->slotCount()) resize(fit);
    // Ownership leaves the builder, so a second Finish finds index_ null and gives null.
    return std::shared_ptr<const GravityIndex>(index_.release());
}

}  // namespace wardlet::store
