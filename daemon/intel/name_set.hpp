#pragma once

// A read-only hash set of short texts over static storage: built once, looked
// up without allocation (the scorer asks it several times per DNS query).

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace wardlet::intel {

class NameSet {
  public:
    explicit NameSet(std::span<const std::string_view> members)
        : slots_(std::bit_ceil(members.size() * 2 + 1)), mask_(slots_.size() - 1) {
        for (std::string_view m : members) {
            if (m.size() < 64) lengths_ |= std::uint64_t{1} << m.size();
            std::size_t i = hash(m) & mask_;
            while (!slots_[i].empty() && slots_[i] != m) i = (i + 1) & mask_;
            slots_[i] = m;
        }
    }

    bool contains(std::string_view key) const {
        // Most keys asked have a length no member has: no hash for them.
        if (key.empty() || (key.size() < 64 && (lengths_ >> key.size() & 1) == 0)) return false;
        for (std::size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
            if (slots_[i].empty()) return false;
            if (slots_[i] == key) return true;
        }
    }

  private:
    // Eight bytes per multiply: the keys are names and labels of a few dozen bytes.
    static std::size_t hash(std::string_view s) {
        std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
        std::size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, sizeof w);
            h = (h ^ w) * 0xff51afd7ed558ccdULL;
            h ^= h >> 32;
        }
        std::uint64_t w = 0;
        for (std::size_t k = 0; i + k < s.size(); ++k)
            w |= std::uint64_t{static_cast<unsigned char>(s[i + k])} << (8 * k);
        h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }

    std::vector<std::string_view> slots_;  // empty: free (members are never empty)
    std::size_t mask_;
    std::uint64_t lengths_ = 0;  // bit n: a member of n bytes (n < 64)
};

}  // namespace wardlet::intel
