#pragma once

// A Bloom filter over the names of qagg_names, so that a fold looks up only
// the names that may be there: most names of a busy log's tail are asked for
// the first time, and each look-up is a seek in the largest index of the
// aggregates. It holds every name of the table (names pruned away stay in
// it, and a fold that is rolled back leaves its names in it: it only ever
// rules a name out too seldom). Each name's probes fall in one 64-byte block,
// so a check or an addition costs one cache miss, not one per probe. Built
// from the table when first used and again, twice as large, once it has taken
// as many names as it was sized for. The writer's alone: used under the
// writer lock.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "store/tx.hpp"

namespace wardlet::store::agg {

class NameScreen {
public:
    // Builds the filter from the table unless it is built and has room.
    Status Ready(Tx& tx);
    // False when the name is certainly not in qagg_names. Only after Ready.
    bool MayHold(std::string_view name) const;
    // A name just written to qagg_names.
    void Add(std::string_view name);
    // Forgets every name: the next Ready builds the filter from the table.
    void Reset();

private:
    struct alignas(64) Block {
        std::uint64_t words[8];
    };
    // Sized for at least this many names: a daemon's first folds build it
    // once, not once per doubling of a young log.
    static constexpr std::uint64_t kMinNames = 1 << 20;

    std::vector<Block> blocks_;
    std::uint64_t names_ = 0;  // added since built
    std::uint64_t room_ = 0;   // names it was sized for
};

}  // namespace wardlet::store::agg
