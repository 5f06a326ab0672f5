#pragma once

// A read-only hash set of short texts over static storage: built once, looked
// up without allocation (the scorer asks it several times per DNS query).

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace wardlet::intel {

class NameSet {
  public:
    explicit NameSet(std::span<const std::string_view> members)
        : slots_(std::bit_ceil(members.size() * 2 + 1)), mask_(slots_.size() - 1) {
        for (std::string_view m : members) {
            std::size_t i = hash(m) & mask_;
            while (!slots_[i].empty() && slots_[i] != m) i = (i + 1) & mask_;
            slots_[i] = m;
        }
    }

    bool contains(std::string_view key) const {
        if (key.empty()) return false;
        for (std::size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
            if (slots_[i].empty()) return false;
            if (slots_[i] == key) return true;
        }
    }

  private:
    static std::size_t hash(std::string_view s) {
        std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
        for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }

    std::vector<std::string_view> slots_;  // empty: free (members are never empty)
    std::size_t mask_;
};

}  // namespace wardlet::intel
