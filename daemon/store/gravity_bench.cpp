// Gravity speed: replacing a list of a million domains, and the lookup of
// names that no list holds (the common case, answered by the Bloom filter).

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/gravity.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::store {
namespace {

constexpr std::size_t kDomains = 1'000'000;

std::string randomLabel(std::mt19937_64& rng, int minLen, int maxLen) {
    static constexpr std::string_view kAlpha = "abcdefghijklmnopqrstuvwxyz0123456789";
    int len = minLen + static_cast<int>(rng() % static_cast<unsigned>(maxLen - minLen + 1));
    std::string s;
    for (int i = 0; i < len; ++i) s += kAlpha[rng() % kAlpha.size()];
    return s;
}

// Blocklist-shaped names: one to three labels under a common suffix.
std::string randomDomain(std::mt19937_64& rng) {
    static constexpr std::string_view kTLDs[] = {"com", "net", "org", "io", "info", "xyz", "de", "ru"};
    std::string s;
    int labels = 1 + static_cast<int>(rng() % 3);
    for (int l = 0; l < labels; ++l) s += randomLabel(rng, 3, 12) + '.';
    s += kTLDs[rng() % std::size(kTLDs)];
    return s;
}

std::vector<std::string> domainSet(std::uint64_t seed, std::size_t n) {
    std::mt19937_64 rng(seed);
    std::unordered_set<std::string> set;
    set.reserve(n);
    while (set.size() < n) set.insert(randomDomain(rng));
    return {set.begin(), set.end()};
}

const std::vector<std::string>& million() {
    static const auto domains = domainSet(1, kDomains);
    return domains;
}

void BM_ReplaceMillionIntoEmpty(benchmark::State& state) {
    const auto& domains = million();
    for (auto _ : state) {
        state.PauseTiming();
        testing::TempDir tmp;
        auto g = std::move(*OpenGravity(tmp.path()));
        state.ResumeTiming();
        if (auto st = g->Replace(1, domains); !st) state.SkipWithError(st.error().message().c_str());
        state.PauseTiming();
        state.counters["bloom_bytes"] = static_cast<double>(g->Bloom()->MemoryBytes());
        g.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(domains.size()));
}

// The refresh case: the list is stored already and comes back changed.
void BM_ReplaceMillionOverItself(benchmark::State& state) {
    const auto& domains = million();
    testing::TempDir tmp;
    auto g = std::move(*OpenGravity(tmp.path()));
    (void)g->Replace(1, domains);
    auto changed = domains;
    std::mt19937_64 rng(2);
    for (std::size_t i = 0; i < changed.size() / 100; ++i) changed[rng() % changed.size()] = randomDomain(rng);
    bool flip = false;
    for (auto _ : state) {
        if (auto st = g->Replace(1, flip ? domains : changed); !st) state.SkipWithError(st.error().message().c_str());
        flip = !flip;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(domains.size()));
}

// A query name and its parents that still hold a dot, as the matcher asks.
struct Query {
    std::string name;
    std::vector<std::string_view> suffixes;
};

// Query names none of whose suffixes is listed.
std::vector<Query> absentQueries(std::size_t n) {
    const std::unordered_set<std::string_view> listed(million().begin(), million().end());
    std::mt19937_64 rng(3);
    std::vector<Query> out(n);
    for (auto& q : out) {
        bool clash = true;
        while (clash) {
            q.name = randomLabel(rng, 2, 8) + '.' + randomDomain(rng);
            q.suffixes.clear();
            clash = false;
            for (std::string_view s = q.name; s.find('.') != std::string_view::npos;
                 s.remove_prefix(s.find('.') + 1)) {
                q.suffixes.push_back(s);
                clash = clash || listed.contains(s);
            }
        }
    }
    return out;
}

void BM_HasAbsent(benchmark::State& state) {
    testing::TempDir tmp;
    auto g = std::move(*OpenGravity(tmp.path()));
    (void)g->Replace(1, million());
    const auto queries = absentQueries(1 << 16);
    std::size_t names = 0;
    for (const auto& q : queries) names += q.suffixes.size();
    std::size_t i = 0;
    std::size_t listed = 0;
    for (auto _ : state) {
        listed += g->Has(queries[i].suffixes) ? 1 : 0;
        i = (i + 1) & (queries.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["names_per_has"] = static_cast<double>(names) / static_cast<double>(queries.size());
    state.counters["db_share"] = static_cast<double>(
        g->BloomStats().checks - g->BloomStats().skips) / static_cast<double>(g->BloomStats().checks);
    state.counters["listed"] = static_cast<double>(listed);
}

void BM_HasListed(benchmark::State& state) {
    testing::TempDir tmp;
    auto g = std::move(*OpenGravity(tmp.path()));
    const auto& domains = million();
    (void)g->Replace(1, domains);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 4096; ++i) names.push_back("www." + domains[i * 97]);
    std::size_t i = 0;
    for (auto _ : state) {
        std::string_view ask[] = {names[i], std::string_view(names[i]).substr(4)};
        benchmark::DoNotOptimize(g->Has(ask));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ReplaceMillionIntoEmpty)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReplaceMillionOverItself)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_HasAbsent);
BENCHMARK(BM_HasListed);

}  // namespace
}  // namespace wardlet::store

BENCHMARK_MAIN();
