// Full rebuild from downloaded list files to the swapped snapshot, with 1M
// list domains, while reader threads keep asking the old snapshot; memory at
// steady state and at the rebuild's peak.
//
//   blocklist_rebuild_bench [memory|database]
//
// "database" (the default) keeps the domains in the gravity database,
// "memory" in the in-memory stand-in.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/alloc_policy.hpp"
#include "base/log.hpp"
#include "blocklist/bench_names.hpp"
#include "blocklist/manager.hpp"
#include "blocklist/parse.hpp"
#include "blocklist/testing/fake_gravity_store.hpp"
#include "blocklist/testing/fake_policy_store.hpp"
#include "testing/temp_dir.hpp"
#include "wardletd/store_gravity.hpp"

namespace wb = wardlet::blocklist;
using Clock = std::chrono::steady_clock;

namespace {

// Split evenly, so each list holds 250,000 names and none is in two lists.
constexpr std::size_t kDomains = 1'000'000;
constexpr int kLists = 4;

// Reads one figure in KiB from the process status, or -1 if it is not there. The field is given
// with its colon, as "VmRSS:" for current and "VmHWM:" for peak resident memory.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// On Linux, writing 5 here sets the peak (VmHWM) back to the current resident size. The temporary
// stream closes at the end of the statement, which flushes the write.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Four lists in the formats met in the wild: hosts, adblock, plain, mixed.
void writeLists(const std::filesystem::path& dir, int firstID) {
    std::filesystem::create_directories(dir);
    std::size_t per = kDomains / kLists;
    for (int l = 0; l < kLists; ++l) {
        std::ofstream out(dir / (std::to_string(firstID + l) + ".txt"));
        out << "# synthetic list " << l << "\n";
        // List l takes its own slice of the numbers: list 1 runs from 250,000 to 499,999.
        for (std::size_t i = per * l; i < per * (l + 1); ++i) {
            std::string n = wb::bench::syntheticName(i);
            // The form changes from line to line, so every list mixes all four. List 1 starts at i
            // = 250,000, where (1 + 250,000) % 4 = 1 gives an adblock line, and the next line is a
            // plain name.
            switch ((l + i) % 4) {
                case 0: out << "0.0.0.0 " << n << "\n"; break;
                case 1: out << "||" << n << "^\n"; break;
                case 2: out << n << "\n"; break;
                default: out << "127.0.0.1\t" << n << " # note\n"; break;
            }
        }
    }
}

// Replaces the lists in the store with four enabled ones. Their ids match the file names of
// writeLists: 1 to 4 for the first load, 11 to 14 for the second.
void setLists(wb::FakePolicyStore& store, int firstID) {
    store.lists.clear();
    for (int l = 0; l < kLists; ++l) {
        wb::List li;
        li.ID = firstID + l;
        li.URL = "http://127.0.0.1:1/list" + std::to_string(li.ID) + ".txt";
        li.Enabled = true;
        store.lists.push_back(li);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // As the daemon does: the memory figures are those of its policy.
    wardlet::base::setAllocationPolicy();
    // Any word but "database" leaves the in-memory store in use, and the word itself ends up in
    // the printed results.
    std::string mode = argc > 1 ? argv[1] : "database";
    wardlet::testing::TempDir dir;
    auto listDir = dir / "lists";
    writeLists(listDir, 1);
    writeLists(listDir, 11);  // the same names under new list ids, for the second rebuild

    // The parse alone, for reference.
    auto tp = Clock::now();
    std::size_t parsed = 0;
    for (int l = 0; l < kLists; ++l) {
        std::ifstream in(listDir / (std::to_string(1 + l) + ".txt"));
        parsed += wb::Parse(in).size();
    }
    double parseSec = std::chrono::duration<double>(Clock::now() - tp).count();
    // The slices do not overlap, so the sizes must add up to exactly the million written. A parser
    // that dropped lines would otherwise make the later timings look too good.
    if (parsed != kDomains) {
        std::fprintf(stderr, "parsed %zu names, want %zu\n", parsed, kDomains);
        return 1;
    }

    malloc_trim(0);
    // Taken after the parse and a trim. The later memory figures are differences from this, so
    // they leave out the process itself.
    long baseKiB = statusKiB("VmRSS:");

    // Declared before the matcher and the manager that use them, so they are destroyed after both;
    // db likewise outlives the StoreGravity built on it.
    std::unique_ptr<wardlet::store::Gravity> db;
    std::unique_ptr<wardlet::wardletd::StoreGravity> storeGravity;
    wb::FakeGravityStore memGravity;
    // Both pointers must name the same object: the manager writes the domains through gstore and
    // the matcher looks them up through lookup.
    wb::GravityLookup* lookup = &memGravity;
    wb::GravityStore* gstore = &memGravity;
    if (mode == "database") {
        auto opened = wardlet::store::OpenGravity(dir.path());
        if (!opened) {
            std::fprintf(stderr, "gravity: %s\n", opened.error().message().c_str());
            return 1;
        }
        db = std::move(*opened);
        storeGravity = std::make_unique<wardlet::wardletd::StoreGravity>(*db);
        lookup = storeGravity.get();
        gstore = storeGravity.get();
    }

    wardlet::base::FakeClock clock;
    wb::FakePolicyStore store(clock);
    wb::Matcher matcher(lookup);
    wb::Manager mgr({store, *gstore, matcher, listDir, nullptr, "", &clock});

    setLists(store, 1);
    auto t0 = Clock::now();
    if (!mgr.Refresh({}, false)) return 1;
    double firstSec = std::chrono::duration<double>(Clock::now() - t0).count();

    malloc_trim(0);
    // Measured before the first Check, while the decision cache is still empty.
    long coldKiB = statusKiB("VmRSS:") - baseKiB;
    // Steady state: the lists loaded, a warm decision cache.
    for (std::size_t i = 0; i < 200'000; ++i) matcher.Check(wb::bench::syntheticName(i * 5), "10.0.0.1");
    // The 200,000 names just asked are five apart, up to number 999,995, so they are all listed
    // and spread over the whole set.
    malloc_trim(0);
    long steadyKiB = statusKiB("VmRSS:") - baseKiB;

    // Second full rebuild with readers on the old snapshot throughout.
    std::atomic<bool> stop{false};
    // Every name the readers ask is listed before and after the rebuild, so an answer of not
    // blocked is wrong at any moment.
    std::atomic<std::uint64_t> answered{0}, wrong{0};
    std::atomic<long long> worstNs{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // Each reader starts at another place and steps by 104729. That shares no factor with a
        // million, so a reader meets every name once before it repeats one.
        readers.emplace_back([&, t] {
            std::size_t i = static_cast<std::size_t>(t) * 7919;
            while (!stop.load(std::memory_order_relaxed)) {
                auto s = Clock::now();
                bool blocked = matcher.Check(wb::bench::syntheticName(i % kDomains), "10.0.0.1");
                long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - s).count();
                long long w = worstNs.load(std::memory_order_relaxed);
                // Raises the shared maximum without a lock. A failed exchange loads the current
                // value into w: with ns = 900 and another thread having just stored 1200, the loop
                // ends and 1200 stays.
                while (ns > w && !worstNs.compare_exchange_weak(w, ns)) {}
                if (!blocked) wrong.fetch_add(1, std::memory_order_relaxed);
                answered.fetch_add(1, std::memory_order_relaxed);
                i += 104729;
            }
        });
    }
    // Gives the readers time to get going before the rebuild starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    setLists(store, 11);
    // Without this the peak would still be that of the earlier load and not of the rebuild.
    resetPeak();
    long peakBase = statusKiB("VmHWM:");
    (void)peakBase;
    // The readers have been counting since they started; only the difference across Refresh
    // belongs to the rebuild.
    auto answeredBefore = answered.load();
    t0 = Clock::now();
    if (!mgr.Refresh({}, false)) return 1;
    double rebuildSec = std::chrono::duration<double>(Clock::now() - t0).count();
    auto answeredDuring = answered.load() - answeredBefore;
    long peakKiB = statusKiB("VmHWM:") - baseKiB;
    // Lets the readers go on past the swap, so wrong also covers answers from the new snapshot.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    // Joined before the counters are printed, so wrong and worstNs are final.
    for (auto& r : readers) r.join();

    std::printf("%-44s %12s\n", "measure", "value");
    std::printf("%-44s %12s\n", "gravity", mode.c_str());
    std::printf("%-44s %12zu\n", "list domains", kDomains);
    std::printf("%-44s %12.3f\n", "parse of the list files alone (s)", parseSec);
    std::printf("%-44s %12.3f\n", "first load from files (s)", firstSec);
    std::printf("%-44s %12.3f\n", "full rebuild, readers running (s)", rebuildSec);
    std::printf("%-44s %12llu\n", "checks answered during rebuild", static_cast<unsigned long long>(answeredDuring));
    std::printf("%-44s %12llu\n", "listed names answered not blocked", static_cast<unsigned long long>(wrong.load()));
    std::printf("%-44s %12.3f\n", "worst check during rebuild (ms)", worstNs.load() / 1e6);
    std::printf("%-44s %12.1f\n", "memory after load, empty decision cache (MB)", coldKiB / 1024.0);
    std::printf("%-44s %12.1f\n", "steady-state memory, warm cache (MB)", steadyKiB / 1024.0);
    std::printf("%-44s %12.1f\n", "peak memory during rebuild (MB)", peakKiB / 1024.0);
    // Both sides are without the baseline: 300 MB over 200 MB prints 1.50.
    std::printf("%-44s %12.2f\n", "peak / steady", static_cast<double>(peakKiB) / steadyKiB);
    const char* m = mode.c_str();
    // The same results as key=value pairs on one line. The mode is part of each key, so
    // rebuild_memory_s and rebuild_database_s can stand side by side.
    std::printf(
        "rebuild_%s_first_s=%.3f rebuild_%s_s=%.3f rebuild_%s_cold_mb=%.1f rebuild_%s_steady_mb=%.1f "
        "rebuild_%s_peak_mb=%.1f rebuild_%s_answered=%llu\n",
        m, firstSec, m, rebuildSec, m, coldKiB / 1024.0, m, steadyKiB / 1024.0, m, peakKiB / 1024.0,
        m, static_cast<unsigned long long>(answeredDuring));
    return 0;
}
