/*
 * Holds all lists and their filter in one State that is not changed after it is published. A
 * writer copies the current State, edits the copy, rebuilds the filter and stores the result,
 * while lookups work on the State they picked up. Each lookup asks the filter first and searches
 * the sets only for names it lets through.
 */
#pragma once

// The lists held in memory behind the same interfaces as the database of list
// domains, with a Bloom filter in front as the database has. It stands in for
// that database in tests and benchmarks.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/shared_cell.hpp"
#include "blocklist/domain_set.hpp"
#include "blocklist/policy_store.hpp"
#include "blocklist/rules.hpp"

namespace wardlet::blocklist {

class FakeGravityStore final : public GravityLookup, public GravityStore {
public:
    // Starts with an empty State, so a lookup before the first Replace has something to read and
    // finds nothing.
    FakeGravityStore() : state_(std::make_shared<const State>()) {}

    Result<std::map<std::int64_t, std::int64_t>> Loaded() override {
        auto s = state_.load();
        std::map<std::int64_t, std::int64_t> out;
        for (const auto& [id, set] : s->lists) out[id] = static_cast<std::int64_t>(set->size());
        return out;
    }

    Status Replace(std::int64_t id, DomainSet domains) override {
        std::lock_guard lock(writeMu_);
        // The copy shares the domain sets through their pointers, so only the map and the filter
        // words are duplicated. The lock spans copy and publish; without it two writers could
        // start from the same State and one change would be lost.
        auto next = std::make_shared<State>(*state_.load());
        next->lists[id] = std::make_shared<const DomainSet>(std::move(domains));
        publish(std::move(next));
        return {};
    }

    Status Remove(std::int64_t id) override {
        std::lock_guard lock(writeMu_);
        auto next = std::make_shared<State>(*state_.load());
        next->lists.erase(id);
        publish(std::move(next));
        return {};
    }

    bool Has(std::span<const std::string_view> names) const override {
        const State* s = state_.read();
        for (auto n : names) {
            if (!s->mayContain(n)) continue;
            for (const auto& [id, set] : s->lists) {
                if (set->contains(n)) return true;
            }
        }
        return false;
    }

    bool HasIn(std::span<const std::string_view> names,
               std::span<const std::int64_t> ids) const override {
        const State* s = state_.read();
        for (auto n : names) {
            if (!s->mayContain(n)) continue;
            for (auto id : ids) {
                auto it = s->lists.find(id);
                if (it != s->lists.end() && it->second->contains(n)) return true;
            }
        }
        return false;
    }

    // Counts the filter words and what each set reports for itself, not the map's own nodes.
    std::size_t memoryBytes() const {
        auto s = state_.load();
        std::size_t bytes = s->bits.capacity() * sizeof(std::uint64_t);
        for (const auto& [id, set] : s->lists) bytes += set->memoryBytes();
        return bytes;
    }

private:
    struct State {
        std::map<std::int64_t, std::shared_ptr<const DomainSet>> lists;
        std::vector<std::uint64_t> bits;  // empty: rules out every name
        std::uint64_t mask = 0;

        static void probes(std::string_view name, std::uint64_t& h1, std::uint64_t& h2) {
            h1 = 0xcbf29ce484222325ULL;
            std::uint64_t a = 0x9e3779b97f4a7c15ULL;
            for (unsigned char c : name) {
                h1 = (h1 ^ c) * 0x100000001b3ULL;
                a ^= c + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2);
            }
            std::uint64_t z = (a ^ (a >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            // An odd step and a power-of-two table of at least 1024 bits make the seven probes of
            // a name land on seven different bits.
            h2 = (z ^ (z >> 31)) | 1;
        }
        void add(std::string_view name) {
            std::uint64_t h1, h2;
            probes(name, h1, h2);
            for (std::uint64_t i = 0; i < 7; ++i) {
                std::uint64_t b = (h1 + i * h2) & mask;
                // The upper part of b picks the 64-bit word and the low six bits the position in
                // it: b = 130 is bit 2 of word 2.
                bits[b >> 6] |= std::uint64_t{1} << (b & 63);
            }
        }
        bool mayContain(std::string_view name) const {
            if (bits.empty()) return false;
            std::uint64_t h1, h2;
            probes(name, h1, h2);
            for (std::uint64_t i = 0; i < 7; ++i) {
                std::uint64_t b = (h1 + i * h2) & mask;
                // One clear bit proves the name was not added. All seven set may be chance, so
                // callers still search the sets.
                if (!(bits[b >> 6] & (std::uint64_t{1} << (b & 63)))) return false;
            }
            return true;
        }
    };

    void publish(std::shared_ptr<State> next) {
        std::size_t n = 0;
        // A name in two lists counts twice, which only makes the filter larger.
        for (const auto& [id, set] : next->lists) n += set->size();
        next->bits.clear();
        if (n > 0) {
            // At least ten bits per name, rounded up to a power of two so that mask can replace a
            // division: 1000 names give 16384 bits, or 256 words, and 50 names get the minimum of
            // 1024.
            std::uint64_t m = std::bit_ceil(std::max<std::uint64_t>(10 * n, 1024));
            next->bits.assign(m / 64, 0);
            next->mask = m - 1;
            for (const auto& [id, set] : next->lists) {
                set->forEach([&](std::string_view name) { next->add(name); });
            }
        }
        // Stored last, once the filter covers every list; a name missing from it would be reported
        // as absent.
        state_.store(std::move(next));
    }

    std::mutex writeMu_;
    base::SharedCell<State> state_;
};

}  // namespace wardlet::blocklist
