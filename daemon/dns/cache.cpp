#include "dns/cache.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "dns/cache_key.hpp"
#include "dns/fnv.hpp"
#include "dns/wire_message.hpp"

namespace wardlet::dns {

using namespace std::chrono;

Cache::Cache(seconds staleFor, const base::Clock& clock) : staleFor_(staleFor), clock_(clock) {}

Cache::Shard& Cache::shard(std::string_view key) { return shards_[shardOf(key)]; }
const Cache::Shard& Cache::shard(std::string_view key) const { return shards_[shardOf(key)]; }

Cache::State Cache::Get(std::string_view key, wire::Bytes& out, wire::Info* infoOut) const {
    base::Clock::time_point stored, exp;
    seconds ttl{};
    bool staleOK = false;
    {
        const Shard& s = shard(key);
        std::shared_lock lock(s.mu);
        auto it = s.m.find(key);
        if (it == s.m.end()) return State::Miss;
        const Entry& e = it->second;
        stored = e.stored;
        exp = e.exp;
        ttl = e.ttl;
        staleOK = e.staleOK;
        out.assign(e.msg.begin(), e.msg.end());
    }
    auto now = clock_.Now();
    wire::Info local;
    wire::Info& info = infoOut ? *infoOut : local;
    if (wire::parse(out, info) != wire::WireError::kOk) return State::Miss;  // stored messages parse
    if (now < exp) {
        auto age = duration_cast<seconds>(std::max(now - stored, base::Clock::time_point::duration::zero()));
        wire::shiftTTL(out, info, static_cast<std::uint32_t>(age.count()));
        // Less than a tenth of the lifetime left: answer now, refresh in the background.
        return (exp - now) * 10 < ttl ? State::NearExpiry : State::Fresh;
    }
    if (staleOK && staleFor_ > seconds::zero() && now < exp + staleFor_) {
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
    auto now = clock_.Now();
    Entry e{wire::Bytes(msg.begin(), msg.begin() + static_cast<std::ptrdiff_t>(info.end)), now,
            now + seconds(ttl), seconds(ttl), rc == wire::rcode::NoError && info.header.ancount > 0};
    Shard& s = shard(key);
    std::unique_lock lock(s.mu);
    if (auto it = s.m.find(key); it != s.m.end()) {
        it->second = std::move(e);
        return;
    }
    if (s.m.size() >= kPerShard) evictOne(s);
    s.m.emplace(std::string(key), std::move(e));
}

// The map's first entry is usually the one inserted last, so evicting it would
// let names in use push each other out for ever. Instead take the entry
// closest to expiry among a few that follow a pseudo-random bucket.
void Cache::evictOne(Shard& s) {
    constexpr int kSample = 8;
    s.evictSeed = s.evictSeed * 6364136223846793005ull + 1442695040888963407ull;
    const std::size_t buckets = s.m.bucket_count();
    std::size_t b = static_cast<std::size_t>(s.evictSeed >> 33) % buckets;
    std::string_view victim;
    base::Clock::time_point victimExp = base::Clock::time_point::max();
    int seen = 0;
    for (std::size_t i = 0; i < buckets && seen < kSample; ++i, b = (b + 1) % buckets) {
        for (auto it = s.m.begin(b); it != s.m.end(b) && seen < kSample; ++it, ++seen) {
            if (it->second.exp < victimExp) {
                victimExp = it->second.exp;
                victim = it->first;
            }
        }
    }
    if (auto it = s.m.find(victim); it != s.m.end()) s.m.erase(it);
}

void Cache::Flush() {
    for (Shard& s : shards_) {
        Map empty;
        std::unique_lock lock(s.mu);
        s.m.swap(empty);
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
        std::unique_lock lock(s.mu);
        removed += std::erase_if(s.m, [&](const auto& kv) { return matches(kv.first); });
    }
    return removed;
}

std::size_t Cache::Len() const {
    std::size_t n = 0;
    for (const Shard& s : shards_) {
        std::shared_lock lock(s.mu);
        n += s.m.size();
    }
    return n;
}

}  // namespace wardlet::dns
