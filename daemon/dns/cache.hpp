#pragma once

// The process-wide answer cache.
//
// Public API (namespace wardlet::dns):
//   Cache(staleFor, clock)   64 shards of at most 782 entries; staleFor 0 turns stale
//                            serving off
//   Get(key[, now], out)     a private, TTL-aged copy of the stored answer into out (whose
//                            capacity is reused) and its state: Miss, Fresh, NearExpiry
//                            (less than a tenth of its lifetime left) or Stale (expired
//                            positive answer inside the stale window, every TTL 30)
//   Put(key, msg, parsed)    store unless truncated, not NOERROR/NXDOMAIN, or TTL 0;
//                            parsed, when given, is msg's parse (a reply read once)
//   Flush(), Delete(name, qtype, subdomains), Len()
//   CacheWriteJob(cache, key, msg[, parsed])   the worker-pool job that calls Put
//
// Locking: one reader-writer lock per shard, held only for one map operation; Get copies
// the bytes under the shared lock and patches its copy after unlocking. Nothing takes two
// shard locks at once. The lock is striped by thread: answering threads read the same
// shards all the time, and a shared lock word would move between their cpus on every hit.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/striped_mutex.hpp"
#include "dns/worker_pool.hpp"
#include "dns/wire_message.hpp"

namespace wardlet::dns {

class Cache {
public:
    static constexpr std::size_t kShards = 64;
    static constexpr std::size_t kPerShard = 782;
    static constexpr std::uint32_t kMaxTTL = 3600;
    static constexpr std::uint32_t kStaleTTL = 30;

    enum class State : std::uint8_t { Miss = 0, Fresh = 1, NearExpiry = 2, Stale = 3 };

    explicit Cache(std::chrono::nanoseconds staleFor, const base::Clock& clock = base::systemClock());

    // info, when given, receives the parse of out.
    State Get(std::string_view key, wire::Bytes& out, wire::Info* info = nullptr) const {
        return Get(key, clock_.Now(), out, info);
    }
    // The same at now, a reading of this cache's clock that the caller has
    // (a query's receipt), so a hit reads no clock of its own.
    State Get(std::string_view key, base::Clock::time_point now, wire::Bytes& out, wire::Info* info = nullptr) const;
    // parsed must be the parse of msg (of a message with the same layout).
    void Put(std::string_view key, std::span<const std::uint8_t> msg, const wire::Info* parsed = nullptr);
    void Flush();
    // name in working form; qtype 0 = every type. Every DO/CD variant of a key matches.
    std::size_t Delete(std::string_view name, std::uint16_t qtype, bool subdomains);
    std::size_t Len() const;

    std::chrono::nanoseconds StaleFor() const { return staleFor_; }

private:
    // One stored answer in one allocation: this header, then the key's bytes,
    // then the message's. A node map spent four allocations and about 260
    // bytes on a typical answer; this spends one of about 150.
    struct Entry {
        base::Clock::time_point stored;
        std::uint32_t ttl;   // seconds, 1 to kMaxTTL; it expires at stored + ttl
        std::uint32_t hash;  // the key's hash above the shard bits: its home slot
        std::uint16_t keyLen;
        std::uint16_t msgLen;
        bool staleOK;

        std::string_view key() const { return {reinterpret_cast<const char*>(this + 1), keyLen}; }
        std::span<const std::uint8_t> msg() const {
            return {reinterpret_cast<const std::uint8_t*>(this + 1) + keyLen, msgLen};
        }
        base::Clock::time_point exp() const { return stored + std::chrono::seconds(ttl); }
    };
    struct Free {
        void operator()(Entry* e) const noexcept { ::operator delete(e); }
    };
    using EntryPtr = std::unique_ptr<Entry, Free>;
    static EntryPtr makeEntry(std::string_view key, std::uint32_t hash, std::span<const std::uint8_t> msg,
                              base::Clock::time_point stored, std::uint32_t ttl, bool staleOK);

    // A shard's entries in an open-addressing table, made at its first Put: a
    // power of two above twice kPerShard keeps probe runs short.
    static constexpr std::size_t kSlots = 2048;
    static_assert(kSlots >= 2 * kPerShard && (kSlots & (kSlots - 1)) == 0);
    struct alignas(64) Shard {
        mutable base::StripedMutex<> mu;
        std::vector<EntryPtr> slots;  // empty, or kSlots with null for free
        // Bits of each slot's entry's hash, beside the slots: a probe reads an
        // entry only when they match, not every entry its run passes.
        std::vector<std::uint16_t> tags;
        // Each slot's entry's expiry in whole seconds, beside the slots too: an
        // eviction compares a few entries' expiries without reading them.
        std::vector<std::uint32_t> expiries;
        std::size_t count = 0;
        std::uint64_t evictSeed = 0x9E3779B97F4A7C15ull;  // under mu

        // The slot holding key, or the free one where it would go; slots is not empty.
        std::size_t find(std::string_view key, std::uint32_t hash) const;
        void place(std::size_t slot, EntryPtr e);
        // Takes the entry out of a slot; the entries after it move up so that
        // every probe run stays unbroken.
        EntryPtr eraseAt(std::size_t slot);
        EntryPtr evictOne();
    };
    static std::uint32_t slotHash(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 6); }
    // The hash's low bits: those of the home slot and a few above. Entries of
    // one probe run mostly have different homes, so the home's bits tell them
    // apart, and a slot's home is read from its tag without reading its entry.
    static std::uint16_t tagOf(std::uint32_t hash) { return static_cast<std::uint16_t>(hash); }
    static_assert(kSlots <= 1u << 16);
    static std::uint32_t expiryOf(const Entry& e);

    std::array<Shard, kShards> shards_;
    const std::chrono::nanoseconds staleFor_;  // exact: a window under a second still serves
    const base::Clock& clock_;
};

// Stores a led lookup's or a refresh's answer, off the answering thread.
class CacheWriteJob final : public Job {
public:
    CacheWriteJob(dns::Cache* cache, std::string key, wire::Bytes msg, std::optional<wire::Info> parsed = {})
        : Cache(cache), Key(std::move(key)), Msg(std::move(msg)), Parsed(std::move(parsed)) {}
    void Run() override {
        if (Cache && !Msg.empty()) Cache->Put(Key, Msg, Parsed ? &*Parsed : nullptr);
    }

    dns::Cache* Cache;
    std::string Key;
    wire::Bytes Msg;
    std::optional<wire::Info> Parsed;  // Msg's parse, when the answering side has it
};

}  // namespace wardlet::dns
