// Check throughput: answers from the decision cache, names on no list
// (screened out by the gravity database's Bloom filter), and listed names
// asked uniformly over the whole list, as a stream of new blocked names is.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "blocklist/bench_names.hpp"
#include "blocklist/matcher.hpp"
#include "blocklist/rule.hpp"
#include "testing/temp_dir.hpp"
#include "wardletd/store_gravity.hpp"

namespace wardlet::blocklist {
namespace {

constexpr std::size_t kListed = 1'000'000;
constexpr std::size_t kMisses = 4'000'000;  // distinct unlisted names, shared out to threads

struct World {
    testing::TempDir dir;
    std::unique_ptr<store::Gravity> db;
    std::unique_ptr<wardletd::StoreGravity> gravity;
    std::unique_ptr<Matcher> matcher;
    std::vector<std::string> hot;     // cached answers
    std::vector<std::string> misses;  // never listed
    std::vector<std::string> listed;  // every listed name

    World() {
        db = std::move(*store::OpenGravity(dir.path()));
        gravity = std::make_unique<wardletd::StoreGravity>(*db);
        DomainSet set(kListed);
        listed.reserve(kListed);
        for (std::size_t i = 0; i < kListed; ++i) {
            listed.push_back(bench::syntheticName(i));
            set.insert(listed.back());
        }
        if (!gravity->Replace(1, std::move(set))) std::abort();
        matcher = std::make_unique<Matcher>(gravity.get());
        Rules r;
        r.GravitySize = kListed;
        r.GlobalListIDs = {1};
        r.Block = {"blocked.example"};
        matcher->Swap(std::move(r));
        for (std::size_t i = 0; i < 1000; ++i) hot.push_back(bench::syntheticName(i * 997));
        for (std::size_t i = 0; i < kMisses; ++i) misses.push_back(bench::syntheticName(i, "x"));
    }
};

World& world() {
    static World w;
    return w;
}

void BM_CheckCached(benchmark::State& state) {
    World& w = world();
    for (const auto& n : w.hot) w.matcher->Check(n, "192.168.1.20");
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 131;
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.matcher->Check(w.hot[i % w.hot.size()], "192.168.1.20"));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CheckBloomNegative(benchmark::State& state) {
    World& w = world();
    std::size_t per = kMisses / static_cast<std::size_t>(state.threads());
    std::size_t base = per * static_cast<std::size_t>(state.thread_index());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.matcher->Check(w.misses[base + i % per], "192.168.1.20"));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

// Far more listed names than the decision cache holds, each asked at
// random: most answers need the list lookup, and most of the cache's
// stores would only push out another name seen once.
void BM_CheckBlockedUniform(benchmark::State& state) {
    World& w = world();
    std::mt19937_64 rng(7 + static_cast<std::uint64_t>(state.thread_index()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.matcher->Check(w.listed[rng() % kListed], "192.168.1.20"));
    }
    state.SetItemsProcessed(state.iterations());
}

// 22,000 wildcard and expression rules (as one import of a big rule list
// gives): each answer for a name that none of them matches, never cached.
constexpr std::size_t kPatterns = 22'000;

struct RegexWorld {
    std::unique_ptr<Matcher> matcher;
    std::vector<std::string> names;

    RegexWorld() {
        matcher = std::make_unique<Matcher>(world().gravity.get());
        Rules r;
        r.GravitySize = kListed;
        r.GlobalListIDs = {1};
        for (std::size_t i = 0; i < kPatterns; ++i) {
            std::string rule = i % 2 == 0 ? "*." + bench::syntheticName(i, "w")
                                          : "/^" + bench::syntheticName(i, "r").substr(0, 12) + "[0-9]+\\./";
            auto parsed = ParseRule(rule);
            if (!parsed || !parsed->expression) std::abort();
            r.BlockRe.push_back(parsed->expression);
        }
        matcher->Swap(std::move(r));
        for (std::size_t i = 0; i < kMisses; ++i) names.push_back("www." + bench::syntheticName(i, "y"));
    }
};

RegexWorld& regexWorld() {
    static RegexWorld w;
    return w;
}

void BM_CheckRegexRules(benchmark::State& state) {
    RegexWorld& w = regexWorld();
    // Every run and repetition takes names no earlier one asked, so no
    // answer comes from the decision cache.
    static std::atomic<std::size_t> next{0};
    std::size_t i = next.fetch_add(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.matcher->Check(w.names[i % kMisses], "192.168.1.20"));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CheckCached)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CheckRegexRules)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CheckBloomNegative)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CheckBlockedUniform)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
}  // namespace wardlet::blocklist

BENCHMARK_MAIN();
