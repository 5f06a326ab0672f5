#include "dns/cache.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <mutex>
#include <shared_mutex>

#include "dns/cache_key.hpp"
#include "dns/fnv.hpp"
#include "dns/wire_message.hpp"

namespace wardlet::dns {

using namespace std::chrono;

Cache::Cache(std::chrono::nanoseconds staleFor, const base::Clock& clock) : staleFor_(staleFor), clock_(clock) {}

Cache::EntryPtr Cache::makeEntry(std::string_view key, std::uint32_t hash, std::span<const std::uint8_t> msg,
                                 base::Clock::time_point stored, std::uint32_t ttl, bool staleOK) {
    static_assert(std::is_trivially_destructible_v<Entry>);
    // Rounded up to 64 bytes: answers of most lengths then share a few of the
    // allocator's size classes, and an evicted answer's place is taken by the
    // next one instead of leaving a class's pages held by a few survivors.
    const std::size_t size = (sizeof(Entry) + key.size() + msg.size() + 63) & ~std::size_t{63};
    void* p = ::operator new(size);
    EntryPtr e(new (p) Entry{stored, ttl, hash, static_cast<std::uint16_t>(key.size()),
                             static_cast<std::uint16_t>(msg.size()), staleOK});
    auto* bytes = reinterpret_cast<char*>(e.get() + 1);
    std::memcpy(bytes, key.data(), key.size());
    std::memcpy(bytes + key.size(), msg.data(), msg.size());
    return e;
}

std::size_t Cache::Shard::find(std::string_view key, std::uint32_t hash) const {
    const std::uint16_t tag = tagOf(hash);
    for (std::size_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
        const Entry* e = slots[i].get();
        if (e == nullptr || (tags[i] == tag && e->hash == hash && e->key() == key)) return i;
    }
}

std::uint32_t Cache::expiryOf(const Entry& e) {
    const auto s = duration_cast<seconds>(e.exp().time_since_epoch()).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(s, 0, UINT32_MAX));
}

void Cache::Shard::place(std::size_t slot, EntryPtr e) {
    tags[slot] = e ? tagOf(e->hash) : 0;
    expiries[slot] = e ? expiryOf(*e) : 0;
    slots[slot] = std::move(e);
}

Cache::EntryPtr Cache::Shard::eraseAt(std::size_t slot) {
    EntryPtr gone = std::move(slots[slot]);
    std::size_t hole = slot;
    for (std::size_t j = (hole + 1) & (kSlots - 1); slots[j]; j = (j + 1) & (kSlots - 1)) {
        std::size_t home = tags[j] & (kSlots - 1);
        // The entry at j may move into the hole unless its home lies
        // cyclically in (hole, j].
        bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (!stays) {
            slots[hole] = std::move(slots[j]);
            tags[hole] = tags[j];
            expiries[hole] = expiries[j];
            hole = j;
        }
    }
    --count;
    return gone;
}

Cache::State Cache::Get(std::string_view key, base::Clock::time_point now, wire::Bytes& out,
                        wire::Info* infoOut) const {
    base::Clock::time_point stored, exp;
    seconds ttl{};
    bool staleOK = false;
    {
        const std::uint64_t h = fnv1a64(key);
        const Shard& s = shards_[h & (kShards - 1)];
        std::shared_lock lock(s.mu);
        if (s.slots.empty()) return State::Miss;
        const Entry* e = s.slots[s.find(key, slotHash(h))].get();
        if (e == nullptr) return State::Miss;
        stored = e->stored;
        exp = e->exp();
        ttl = seconds(e->ttl);
        staleOK = e->staleOK;
        auto msg = e->msg();
        out.assign(msg.begin(), msg.end());
    }
    wire::Info local;
    wire::Info& info = infoOut ? *infoOut : local;
    if (wire::parse(out, info) != wire::WireError::kOk) return State::Miss;  // stored messages parse
    if (now < exp) {
        auto age = duration_cast<seconds>(std::max(now - stored, base::Clock::time_point::duration::zero()));
        wire::shiftTTL(out, info, static_cast<std::uint32_t>(age.count()));
        // Less than a tenth of the lifetime left: answer now, refresh in the background.
        return (exp - now) * 10 < ttl ? State::NearExpiry : State::Fresh;
    }
    if (staleOK && staleFor_ > std::chrono::nanoseconds::zero() && now < exp + staleFor_) {
        wire::setTTL(out, info, kStaleTTL);
        return State::Stale;
    }
    return State::Miss;
}

void Cache::Put(std::string_view key, std::span<const std::uint8_t> msg, const wire::Info* parsed) {
    wire::Info local;
    if (!parsed && wire::parse(msg, local) != wire::WireError::kOk) return;
    const wire::Info& info = parsed ? *parsed : local;
    if (info.header.tc()) return;
    std::uint8_t rc = info.header.rcode();
    if (rc != wire::rcode::NoError && rc != wire::rcode::NXDomain) return;
    std::uint32_t ttl = std::min(wire::minTTL(msg, info), kMaxTTL);
    if (ttl == 0) return;
    // Get patches TTLs of a copy; a hostile answer whose names point into TTL fields
    // would not survive that, so it is not stored.
    wire::Bytes trial(msg.begin(), msg.end());
    wire::setTTL(trial, info, 1);
    wire::Info check;
    if (wire::parse(trial, check) != wire::WireError::kOk) return;
    // A DNS message and a cache key are shorter than 64 KiB; an entry records
    // both lengths in 16 bits.
    if (info.end > UINT16_MAX || key.size() > UINT16_MAX) return;
    const std::uint64_t h = fnv1a64(key);
    EntryPtr e = makeEntry(key, slotHash(h), msg.first(info.end), clock_.Now(), ttl,
                           rc == wire::rcode::NoError && info.header.ancount > 0);
    Shard& s = shards_[h & (kShards - 1)];
    EntryPtr gone, replaced;  // freed after the lock is released
    std::unique_lock lock(s.mu);
    if (s.slots.empty()) {
        s.slots.resize(kSlots);
        s.tags.resize(kSlots);
        s.expiries.resize(kSlots);
    }
    // A full shard gives up one entry even when the key is in it already; done
    // first, the look-up for the key's slot is made once, after the entries
    // behind the one evicted have moved up.
    if (s.count >= kPerShard) gone = s.evictOne();
    const std::size_t slot = s.find(key, slotHash(h));
    if (s.slots[slot]) replaced = std::move(s.slots[slot]);
    else ++s.count;
    s.place(slot, std::move(e));
}

// The table's first entry is usually one inserted early and in use, so
// evicting it would let names in use push each other out for ever. Instead
// take the entry closest to expiry among a few that follow a pseudo-random
// slot.
Cache::EntryPtr Cache::Shard::evictOne() {
    constexpr int kSample = 8;
    evictSeed = evictSeed * 6364136223846793005ull + 1442695040888963407ull;
    std::size_t i = static_cast<std::size_t>(evictSeed >> 33) & (kSlots - 1);
    std::size_t victim = kSlots;
    std::uint32_t victimExp = 0;
    int seen = 0;
    for (std::size_t n = 0; n < kSlots && seen < kSample; ++n, i = (i + 1) & (kSlots - 1)) {
        if (!slots[i]) continue;
        ++seen;
        if (victim == kSlots || expiries[i] < victimExp) {
            victimExp = expiries[i];
            victim = i;
        }
    }
    return victim == kSlots ? nullptr : eraseAt(victim);
}

void Cache::Flush() {
    for (Shard& s : shards_) {
        std::vector<EntryPtr> old;
        std::vector<std::uint16_t> oldTags;
        std::vector<std::uint32_t> oldExpiries;
        std::unique_lock lock(s.mu);
        old.swap(s.slots);
        oldTags.swap(s.tags);
        oldExpiries.swap(s.expiries);
        s.count = 0;
        lock.unlock();  // the old entries are freed outside the lock
    }
}

std::size_t Cache::Delete(std::string_view name, std::uint16_t qtype, bool subdomains) {
    char typeBuf[8];
    std::string_view typeText;
    if (qtype != 0) {
        auto [end, ec] = std::to_chars(typeBuf, typeBuf + sizeof typeBuf, qtype);
        typeText = std::string_view(typeBuf, static_cast<std::size_t>(end - typeBuf));
    }
    auto matches = [&](std::string_view key) {
        auto parts = splitCacheKey(key);
        if (!parts) return false;
        std::string_view n = parts->name;
        bool nameOK = n == name || (subdomains && n.size() > name.size() && n.ends_with(name) &&
                                    n[n.size() - name.size() - 1] == '.');
        return nameOK && (typeText.empty() || parts->type == typeText);
    };
    std::size_t removed = 0;
    for (Shard& s : shards_) {
        std::vector<EntryPtr> gone, kept;
        std::unique_lock lock(s.mu);
        // Every entry is taken out and the kept ones are placed again:
        // removing in place would move entries not visited yet.
        for (EntryPtr& e : s.slots) {
            if (e) (matches(e->key()) ? gone : kept).push_back(std::move(e));
        }
        for (EntryPtr& e : kept) {
            const std::size_t slot = s.find(e->key(), e->hash);
            s.place(slot, std::move(e));
        }
        s.count = kept.size();
        removed += gone.size();
        lock.unlock();  // the removed entries are freed outside the lock
    }
    return removed;
}

std::size_t Cache::Len() const {
    std::size_t n = 0;
    for (const Shard& s : shards_) {
        std::shared_lock lock(s.mu);
        n += s.count;
    }
    return n;
}

}  // namespace wardlet::dns
