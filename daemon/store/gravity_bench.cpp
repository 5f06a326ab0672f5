// Gravity speed: replacing a list of a million domains, the lookup of names
// that no list holds (the common case, answered by the Bloom filter), and of
// listed names.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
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

// Every refresh brings a wholly different list: a million deletions and a
// million insertions.
void BM_ReplaceMillionWithAnother(benchmark::State& state) {
    const auto& domains = million();
    static const auto other = domainSet(4, kDomains);
    testing::TempDir tmp;
    auto g = std::move(*OpenGravity(tmp.path()));
    (void)g->Replace(1, domains);
    bool flip = false;
    for (auto _ : state) {
        if (auto st = g->Replace(1, flip ? domains : other); !st) state.SkipWithError(st.error().message().c_str());
        flip = !flip;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(domains.size()));
}

// The names the matcher asks about for one query: the name and its parents
// that still hold a dot, longest first, built on the stack as it does.
std::size_t suffixes(std::string_view name, std::array<std::string_view, 16>& out) {
    std::size_t n = 0;
    for (std::string_view s = name; n < out.size() && s.find('.') != std::string_view::npos;
         s.remove_prefix(s.find('.') + 1)) {
        out[n++] = s;
    }
    return n;
}

// Query names none of whose suffixes is listed. A few thousand of them: the
// name being checked was just parsed and sits in the cache; the filter does not.
std::vector<std::string> absentQueries(std::size_t n) {
    const std::unordered_set<std::string_view> listed(million().begin(), million().end());
    std::mt19937_64 rng(3);
    std::vector<std::string> out;
    std::array<std::string_view, 16> names;
    while (out.size() < n) {
        auto q = randomLabel(rng, 2, 8) + '.' + randomDomain(rng);
        std::size_t k = suffixes(q, names);
        if (std::none_of(names.begin(), names.begin() + static_cast<long>(k),
                         [&](std::string_view s) { return listed.contains(s); })) {
            out.push_back(std::move(q));
        }
    }
    return out;
}

void BM_HasAbsent(benchmark::State& state) {
    testing::TempDir tmp;
    auto g = std::move(*OpenGravity(tmp.path()));
    (void)g->Replace(1, million());
    // The suffix lists laid out flat beforehand: the figure is the cost of
    // Has alone, not of cutting the name up.
    const auto queries = absentQueries(4096);
    std::vector<std::string_view> flat;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::array<std::string_view, 16> names;
    for (const auto& q : queries) {
        std::size_t k = suffixes(q, names);
        spans.emplace_back(flat.size(), k);
        flat.insert(flat.end(), names.begin(), names.begin() + static_cast<long>(k));
    }
    std::size_t i = 0;
    std::size_t listed = 0;
    for (auto _ : state) {
        auto [at, k] = spans[i];
        listed += g->Has(std::span(flat.data() + at, k)) ? 1 : 0;
        i = (i + 1) & (spans.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
    auto stats = g->BloomStats();
    state.counters["names_per_has"] = static_cast<double>(flat.size()) / static_cast<double>(spans.size());
    state.counters["db_share"] =
        static_cast<double>(stats.checks - stats.skips) / static_cast<double>(stats.checks);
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

// Listed names asked at random over the whole list, with their parents as
// the matcher asks them: each look-up finds its filter words, index slot and
// entry cold, as a stream of new blocked names does.
void BM_HasListedUniform(benchmark::State& state) {
    testing::TempDir tmp;
    auto g = std::move(*OpenGravity(tmp.path()));
    const auto& domains = million();
    (void)g->Replace(1, domains);
    std::mt19937_64 rng(5);
    std::array<std::string_view, 16> names;
    std::size_t listed = 0;
    for (auto _ : state) {
        std::size_t k = suffixes(domains[rng() % domains.size()], names);
        listed += g->Has(std::span(names.data(), k)) ? 1 : 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["listed_share"] = static_cast<double>(listed) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ReplaceMillionIntoEmpty)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReplaceMillionOverItself)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ReplaceMillionWithAnother)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_HasAbsent)->UseRealTime();
BENCHMARK(BM_HasListed)->UseRealTime();
BENCHMARK(BM_HasListedUniform)->UseRealTime();

}  // namespace
}  // namespace wardlet::store

BENCHMARK_MAIN();
