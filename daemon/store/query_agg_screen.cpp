#include "store/query_agg_screen.hpp"

#include <algorithm>

#include "store/bloom.hpp"
#include "store/errors.hpp"

namespace wardlet::store::agg {
namespace {

// Bits per name: about one name in a hundred that was never added passes.
constexpr std::uint64_t kBitsPerName = 10;

// The block of a name (from h1) and its probes in it (from h2, 9 bits each).
template <class F>
void probes(std::string_view name, std::size_t blocks, F&& bit) {
    const BloomHashes h = bloomHashes(name);
    const std::size_t block = static_cast<std::size_t>(h.h1 % blocks);
    std::uint64_t b = h.h2 >> 1;  // its lowest bit is always set
    for (int i = 0; i < kBloomProbes; ++i, b >>= 9) bit(block, static_cast<unsigned>(b & 511));
}

}  // namespace

Status NameScreen::Ready(Tx& tx) {
    if (!blocks_.empty() && names_ < room_) return {};
    auto count = tx.Prepare("SELECT COUNT(*) FROM qagg_names");
    if (!count) return fail(count.error());
    if (auto st = StepRow(*count); !st) return st;
    // Room for as many new names again as there are, so it is built again
    // only once the table doubled.
    const std::uint64_t room = std::max<std::uint64_t>(kMinNames, 2 * static_cast<std::uint64_t>(count->Int(0)));
    blocks_.assign((room * kBitsPerName + 511) / 512, Block{});
    room_ = room;
    names_ = 0;
    auto names = tx.Prepare("SELECT name FROM qagg_names");
    if (!names) return fail(names.error());
    while (true) {
        auto row = names->Step();
        if (!row) {
            // Half built would rule out names that are there.
            blocks_.clear();
            return fail(row.error());
        }
        if (!*row) return {};
        Add(names->TextView(0));
    }
}

bool NameScreen::MayHold(std::string_view name) const {
    bool all = true;
    probes(name, blocks_.size(), [&](std::size_t block, unsigned bit) {
        all = all && (blocks_[block].words[bit >> 6] >> (bit & 63) & 1) != 0;
    });
    return all;
}

void NameScreen::Add(std::string_view name) {
    if (blocks_.empty()) return;
    probes(name, blocks_.size(), [&](std::size_t block, unsigned bit) {
        blocks_[block].words[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    });
    ++names_;
}

void NameScreen::Reset() {
    blocks_.clear();
    names_ = 0;
    room_ = 0;
}

}  // namespace wardlet::store::agg
