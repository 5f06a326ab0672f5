#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace wardlet::blocklist {

// A set of list domains, packed for size: names live back to back in large
// blocks and an open-addressing table holds 32-bit references to them. A list
// of a million names costs about 30 MB here instead of the ~100 MB of a node
// based set of strings, and growing never copies the names.
class DomainSet {
public:
    DomainSet() = default;
    explicit DomainSet(std::size_t expected);
    DomainSet(DomainSet&&) noexcept = default;
    DomainSet& operator=(DomainSet&&) noexcept = default;
    DomainSet(const DomainSet&) = delete;
    DomainSet& operator=(const DomainSet&) = delete;

    // Adds the name (at most 255 bytes); true when it was not there yet.
    bool insert(std::string_view name);
    bool contains(std::string_view name) const;
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Calls f(std::string_view) once per name, in insertion order.
    template <class F>
    void forEach(F&& f) const {
        for (const auto& block : blocks_) {
            const char* p = block.get();
            const char* end = p + used_[&block - blocks_.data()];
            while (p < end) {
                auto n = static_cast<unsigned char>(*p);
                f(std::string_view(p + 1, n));
                p += 1 + n;
            }
        }
    }

    // Bytes held, for memory accounting.
    std::size_t memoryBytes() const;

private:
    static constexpr unsigned kBlockBits = 20;  // 1 MiB blocks
    static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

    static constexpr std::size_t kMaxBlocks = std::size_t{1} << (32 - kBlockBits);

    std::string_view at(std::uint32_t ref) const;
    bool reserve(std::size_t need);
    std::size_t findSlot(std::string_view name, std::size_t hash) const;
    void grow();

    // Each block spans 1 MiB of reference space; only the last one may be
    // smaller in memory, and it doubles until it reaches that size.
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::uint32_t> used_;  // bytes used per block
    std::size_t lastCapacity_ = 0;
    // Slot value: 0 = empty, else block index << 20 | offset, plus one.
    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};

}  // namespace wardlet::blocklist
