// Automatic blocks under a flood of distinct names: each name added to the
// Matcher and stored as an automatic rule, as the threat engine's hook and
// the persisting hook do, with the rules limited to 10,000. Cost per add and
// memory, phase by phase, should stay flat once the limit is reached; the
// user's rules stay.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "blocklist/bench_names.hpp"
#include "blocklist/matcher.hpp"
#include "store/errors.hpp"
#include "store/store.hpp"
#include "testing/temp_dir.hpp"

namespace wb = wardlet::blocklist;
using Clock = std::chrono::steady_clock;

namespace {

// Given to both the matcher and the store. With 20,000 names a phase it is reached halfway through
// the first of the ten phases; the other nine run wholly at the limit.
constexpr std::size_t kLimit = 10'000;
constexpr std::size_t kNames = 200'000;
constexpr std::size_t kPhase = 20'000;
constexpr std::size_t kUserRules = 1'000;

// Resident memory of this process in KiB, or -1 if the line is missing. stol skips the blanks
// after the six characters of "VmRSS:" and stops before the unit.
long rssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Counts the stored rules of one kind. Any failure becomes -1, which can equal neither count
// expected at the end of main.
std::int64_t count(wardlet::store::Store& s, bool automatic) {
    auto n = s.WithWriter([&](wardlet::store::sqlite::Db& db) -> wardlet::Result<std::int64_t> {
        auto st = db.Prepare(automatic ? "SELECT COUNT(*) FROM rules_v2 WHERE automatic=1"
                                       : "SELECT COUNT(*) FROM rules_v2 WHERE automatic=0");
        if (!st) return wardlet::fail(st.error());
        if (auto r = wardlet::store::StepRow(*st); !r) return wardlet::fail(r.error());
        return st->Int(0);
    });
    return n.value_or(-1);
}

}  // namespace

int main() {
    wardlet::testing::TempDir dir;
    auto opened = wardlet::store::Store::Open(dir.path());
    if (!opened) {
        std::fprintf(stderr, "store: %s\n", opened.error().message().c_str());
        return 1;
    }
    auto& store = **opened;
    // The user's rules go in before the flood, so they are there to be lost if trimming took the
    // wrong ones.
    for (std::size_t i = 0; i < kUserRules; ++i) {
        if (!store.UpsertRule(wb::bench::syntheticName(i, "u"), "deny", true, {})) return 1;
    }
    wb::Matcher matcher(nullptr, wardlet::base::systemClock(), kLimit);
    double storeSec = 0;
    // Adds up the time spent storing. Subtracting it from the total below relies on the hook
    // running inside AddBlock, on this thread.
    matcher.SetOnBlock([&](std::string_view name) {
        auto t0 = Clock::now();
        if (!store.AddAutomaticRule(name, kLimit)) std::abort();
        storeSec += std::chrono::duration<double>(Clock::now() - t0).count();
    });

    std::printf("%-10s %14s %14s %10s\n", "names", "matcher us/add", "store us/add", "RSS MB");
    double firstAdd = 0, lastAdd = 0, firstStore = 0, lastStore = 0, firstMB = 0, lastMB = 0;
    for (std::size_t phase = 0; phase < kNames / kPhase; ++phase) {
        storeSec = 0;
        auto t0 = Clock::now();
        // The multiplication scatters the labels without repeating one: 1000003 is prime and
        // larger than kNames. For i = 1 the remainder is 427799, so the name starts with
        // "t427799.".
        for (std::size_t i = phase * kPhase; i < (phase + 1) * kPhase; ++i) {
            // What a tunnelling flood looks like: one random label per query.
            const std::string names[] = {"t" + std::to_string(i * 2654435761u % 1000003) + "." +
                                         wb::bench::syntheticName(i, "f")};
            matcher.AddBlock(names);
        }
        double total = std::chrono::duration<double>(Clock::now() - t0).count();
        // Takes the hook's share out of the loop's time. With 3 s in total and 2 s of it storing,
        // the matcher gets 1 s / 20,000 = 50 us per add and the store 100 us.
        double addUs = (total - storeSec) / kPhase * 1e6;
        double storeUs = storeSec / kPhase * 1e6;
        // Gives freed heap pages back first, so the figure shows memory in use and not what the
        // allocator keeps for later.
        malloc_trim(0);
        double mb = rssKiB() / 1024.0;
        std::printf("%-10zu %14.2f %14.2f %10.1f\n", (phase + 1) * kPhase, addUs, storeUs, mb);
        // Kept to set beside the last phase: growth between the two is what the benchmark looks
        // for.
        if (phase == 0) {
            firstAdd = addUs;
            firstStore = storeUs;
            firstMB = mb;
        }
        lastAdd = addUs;
        lastStore = storeUs;
        lastMB = mb;
    }
    const auto automatic = count(store, true);
    const auto users = count(store, false);
    std::printf("%-44s %12lld\n", "automatic rules stored at the end", static_cast<long long>(automatic));
    std::printf("%-44s %12lld\n", "user rules stored at the end", static_cast<long long>(users));
    std::printf("%-44s %12zu\n", "automatic blocks held in memory", matcher.AutomaticBlocks().size());
    std::printf(
        "autoblock_add_us_first=%.2f autoblock_add_us_last=%.2f autoblock_store_us_first=%.2f "
        "autoblock_store_us_last=%.2f autoblock_rss_mb_first=%.1f autoblock_rss_mb_last=%.1f "
        "autoblock_rules=%lld autoblock_user_rules=%lld\n",
        firstAdd, lastAdd, firstStore, lastStore, firstMB, lastMB, static_cast<long long>(automatic),
        static_cast<long long>(users));
    // Only the stored counts decide the exit status: exactly 10,000 automatic rules and all 1,000
    // user rules. Times, memory and the matcher's own count are only printed.
    return automatic == static_cast<std::int64_t>(kLimit) && users == static_cast<std::int64_t>(kUserRules) ? 0 : 1;
}
