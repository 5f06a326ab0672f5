// Lexical scoring speed: ScoreDomain (and the DNS path's CheckSync in the
// auto-block mode) over the names of real blocklists, read at run time from
// WARDLET_BLOCKLIST_DIR, and over generated tunnelling and random names from a
// fixed seed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "intel/engine.hpp"
#include "intel/scorer.hpp"

namespace {

using wardlet::intel::ScoreDomain;

// Plain and hosts-format lines: the last field of a line that is no comment.
std::vector<std::string> blocklistNames(const char* dir) {
    std::vector<std::string> names;
    if (dir == nullptr) return names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#' || line[0] == '!') continue;
            std::size_t end = line.find_last_not_of(" \t\r");
            if (end == std::string::npos) continue;
            std::size_t start = line.find_last_of(" \t", end);
            start = start == std::string::npos ? 0 : start + 1;
            std::string name = line.substr(start, end - start + 1);
            if (name.find('.') != std::string::npos) names.push_back(std::move(name));
        }
    }
    return names;
}

std::string randomText(std::mt19937_64& rng, std::string_view alphabet, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
    return s;
}

// Hex and base32 payload labels, one to four of them, under a few apexes.
std::vector<std::string> tunnelNames(std::size_t n) {
    std::mt19937_64 rng(0x5eed);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string name;
        std::size_t labels = 1 + rng() % 4;
        for (std::size_t l = 0; l < labels; ++l) {
            bool hex = rng() % 2 == 0;
            name += randomText(rng, hex ? "0123456789abcdef" : "abcdefghijklmnopqrstuvwxyz234567",
                               16 + rng() % 48);
            name += '.';
        }
        name += rng() % 2 == 0 ? "t.exfil-example.com" : "ns.tunnel-example.xyz";
        out.push_back(std::move(name));
    }
    return out;
}

// Random letter-and-digit apex labels of 6 to 20 characters.
std::vector<std::string> randomNames(std::size_t n) {
    std::mt19937_64 rng(0xd9a);
    static constexpr std::string_view kTLDs[] = {"com", "net", "org", "xyz", "top", "info"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string name = rng() % 3 == 0 ? "www." : "";
        name += randomText(rng, "abcdefghijklmnopqrstuvwxyz0123456789", 6 + rng() % 15);
        name += '.';
        name += kTLDs[rng() % std::size(kTLDs)];
        out.push_back(std::move(name));
    }
    return out;
}

void scoreAll(benchmark::State& state, const std::vector<std::string>& names) {
    std::size_t i = 0;
    std::int64_t found = 0;
    for (auto _ : state) {
        auto f = ScoreDomain(names[i], "A");
        found += f.has_value();
        benchmark::DoNotOptimize(f);
        if (++i == names.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["names"] = static_cast<double>(names.size());
    state.counters["found_share"] =
        static_cast<double>(found) / static_cast<double>(state.iterations());
}

// The DNS path in the auto-block mode: no store, hooks unset.
void checkSyncAll(benchmark::State& state, const std::vector<std::string>& names) {
    wardlet::intel::Engine::Deps deps;
    deps.log = [](std::string_view) {};
    wardlet::intel::Engine engine(std::move(deps));
    if (!engine.SetConfig("auto-block", 65, 85, false)) state.SkipWithError("config");
    std::size_t i = 0;
    std::int64_t sinkholed = 0;
    for (auto _ : state) {
        sinkholed += engine.CheckSync(names[i], "A", "192.168.1.20");
        if (++i == names.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sinkhole_share"] =
        static_cast<double>(sinkholed) / static_cast<double>(state.iterations());
}

// The consumer's analysis of answered queries, in the recorder's batches of
// 256, each query made by fill from its number.
template <class Fill>
void observeStream(benchmark::State& state, Fill fill) {
    wardlet::intel::Engine::Deps deps;
    deps.log = [](std::string_view) {};
    wardlet::intel::Engine engine(std::move(deps));
    engine.Start();
    std::vector<wardlet::model::Query> batch(256);
    auto t = wardlet::base::Clock::time_point(std::chrono::seconds(1'700'000'000));
    std::size_t n = 0;
    for (auto _ : state) {
        for (auto& q : batch) {
            q.Time = t += std::chrono::microseconds(10);
            q.QType = "A";
            q.Client = "10.0.0.2";
            fill(q, n++);
        }
        engine.ObserveAll(batch);
        engine.Flush();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
}

// As a busy client sends them: a thousand names under one domain asked again
// and again (its fan-out finding fires on every query past the 35th name).
void observeRepeatedNames(benchmark::State& state) {
    observeStream(state, [](wardlet::model::Query& q, std::size_t n) {
        q.Domain = "w" + std::to_string(n % 1000) + ".bench.example";
        q.Cached = true;
    });
}

// Blocked names that are each new to the tracker (a hundred thousand random
// apexes in turn): every query adds a key to its full beacon and fan-out maps.
void observeNewBlockedNames(benchmark::State& state, const std::vector<std::string>& names) {
    observeStream(state, [&](wardlet::model::Query& q, std::size_t n) {
        q.Domain = names[n % names.size()];
        q.Blocked = true;
    });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    static const std::vector<std::string> lists =
        blocklistNames(std::getenv("WARDLET_BLOCKLIST_DIR"));
    static const std::vector<std::string> tunnels = tunnelNames(100'000);
    static const std::vector<std::string> randoms = randomNames(100'000);
    if (!lists.empty()) {
        benchmark::RegisterBenchmark("BM_ScoreBlocklists",
                                     [](benchmark::State& s) { scoreAll(s, lists); });
        benchmark::RegisterBenchmark("BM_CheckSyncBlocklists",
                                     [](benchmark::State& s) { checkSyncAll(s, lists); });
    }
    benchmark::RegisterBenchmark("BM_ScoreTunnels",
                                 [](benchmark::State& s) { scoreAll(s, tunnels); });
    benchmark::RegisterBenchmark("BM_ScoreRandom",
                                 [](benchmark::State& s) { scoreAll(s, randoms); });
    benchmark::RegisterBenchmark("BM_ObserveRepeatedNames", observeRepeatedNames);
    benchmark::RegisterBenchmark("BM_ObserveNewBlockedNames",
                                 [](benchmark::State& s) { observeNewBlockedNames(s, randoms); });
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
