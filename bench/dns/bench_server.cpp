// The DNS engine as the benchmark drives it: the real UDP listeners (one socket per
// listener sharing the port), Handler, Cache, worker pool and upstream exchange, with
// an in-memory block list of generated names behind the engine's blocker interface.
//
//   dns_bench_server --listen 127.0.0.1:53 --upstream 127.0.0.53:53 [--listeners 4]
//                    [--workers 4] [--names 1000000] [--seed 42] [--buffer bytes]
//                    [--auto-block 0|1]
//       serves until SIGINT or SIGTERM, then prints the engine's counters; with
//       --auto-block 1 every allowed query is also scored inline by the threat
//       engine in its auto-block mode, as the daemon does
//       (a blocked name is sinkholed, nothing is stored)
//   dns_bench_server --print-names K [--names N] [--seed S]
//       prints K names of the block list that the same --names/--seed would load

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "dns/cache.hpp"
#include "dns/handler.hpp"
#include "dns/server.hpp"
#include "dns/upstream_exchange.hpp"
#include "dns/worker_pool.hpp"
#include "intel/engine.hpp"

namespace {

using namespace wardlet;

struct Options {
    std::string listen = "127.0.0.1:53";
    std::string upstream = "127.0.0.53:53";
    int listeners = 4;
    int workers = 4;
    int buffer = 0;
    std::size_t names = 1'000'000;
    std::uint64_t seed = 42;
    std::size_t printNames = 0;
    int autoBlock = 0;
};

// Block-list-shaped names: a random label under one of a few thousand random
// registrable domains, so lookups miss and hit the way a real list makes them.
class NameGenerator {
public:
    explicit NameGenerator(std::uint64_t seed) : rng_(seed) {
        static constexpr std::string_view kTlds[] = {"com", "net", "org", "io", "info", "xyz", "co", "de"};
        for (int i = 0; i < 4096; ++i)
            domains_.push_back(label(5, 12) + "." + std::string(kTlds[rng_() % std::size(kTlds)]));
    }

    std::string next() { return label(3, 14) + "." + domains_[rng_() % domains_.size()]; }

private:
    std::string label(std::size_t minLen, std::size_t maxLen) {
        static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::size_t len = minLen + rng_() % (maxLen - minLen + 1);
        std::string s(len, 'a');
        for (auto& c : s) c = kChars[rng_() % kChars.size()];
        return s;
    }

    std::mt19937_64 rng_;
    std::vector<std::string> domains_;
};

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Blocks a listed name and every name under it, as block lists do.
class SetBlocker final : public dns::Blocker {
public:
    SetBlocker(std::size_t count, std::uint64_t seed) {
        names_.reserve(count);
        NameGenerator gen(seed);
        while (names_.size() < count) names_.insert(gen.next());
    }

    bool Check(std::string_view name, std::string_view) override {
        for (;;) {
            if (names_.find(name) != names_.end()) return true;
            auto dot = name.find('.');
            if (dot == std::string_view::npos) return false;
            name.remove_prefix(dot + 1);
        }
    }

private:
    std::unordered_set<std::string, NameHash, std::equal_to<>> names_;
};

template <typename T>
bool parseNumber(std::string_view s, T& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (i + 1 >= argc) {
            fmt::print(stderr, "{}: needs a value\n", flag);
            return false;
        }
        std::string_view v = argv[++i];
        bool ok = true;
        if (flag == "--listen") o.listen = v;
        else if (flag == "--upstream") o.upstream = v;
        else if (flag == "--listeners") ok = parseNumber(v, o.listeners);
        else if (flag == "--workers") ok = parseNumber(v, o.workers);
        else if (flag == "--buffer") ok = parseNumber(v, o.buffer);
        else if (flag == "--names") ok = parseNumber(v, o.names);
        else if (flag == "--seed") ok = parseNumber(v, o.seed);
        else if (flag == "--print-names") ok = parseNumber(v, o.printNames);
        else if (flag == "--auto-block") ok = parseNumber(v, o.autoBlock);
        else {
            fmt::print(stderr, "unknown flag {}\n", flag);
            return false;
        }
        if (!ok) {
            fmt::print(stderr, "{}: bad value {}\n", flag, v);
            return false;
        }
    }
    return true;
}

// The same sequence the blocker loads, so the names printed are on the list.
void printNames(const Options& o) {
    NameGenerator gen(o.seed);
    std::unordered_set<std::string> seen;
    std::size_t printed = 0;
    while (seen.size() < o.names && printed < o.printNames) {
        std::string n = gen.next();
        if (seen.insert(n).second) {
            fmt::print("{}\n", n);
            ++printed;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArgs(argc, argv, o)) return 2;
    if (o.printNames > 0) {
        printNames(o);
        return 0;
    }

    // The listener threads inherit this mask, so only sigwait below sees the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto t0 = std::chrono::steady_clock::now();
    SetBlocker blocker(o.names, o.seed);
    auto loadMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);

    dns::UpstreamExchange exchange;
    dns::Cache cache(std::chrono::hours(1));
    dns::WorkerPool pool(o.workers, 8192);
    // The daemon's thresholds; no store, so findings are only counted.
    std::unique_ptr<intel::Engine> engine;
    if (o.autoBlock != 0) {
        engine = std::make_unique<intel::Engine>(intel::Engine::Deps{.log = [](std::string_view) {}});
        if (auto st = engine->SetConfig("auto-block", 65, 85, false); !st) {
            fmt::print(stderr, "auto-block: {}\n", st.error().message());
            return 1;
        }
    }
    dns::HandlerConfig config{
        .Matcher = blocker, .Exchange = exchange, .Cache = cache, .WorkerPool = pool, .Upstreams = {o.upstream}};
    if (engine)
        config.SyncThreatCheck = [&engine](std::string_view domain, std::string_view qtype, std::string_view client) {
            return engine->CheckSync(domain, qtype, client);
        };
    dns::Handler handler(std::move(config));

    auto server = dns::StartWithOptions(o.listen, handler, o.listeners, o.buffer);
    if (!server) {
        fmt::print(stderr, "start: {}\n", server.error().message());
        return 1;
    }
    fmt::print(stderr, "serving {} with {} UDP listeners, {} blocked names loaded in {} ms, upstream {}, auto-block {}\n",
               o.listen, (*server)->Listeners(), o.names, loadMs.count(), o.upstream, engine ? "on" : "off");

    int sig = 0;
    sigwait(&stopSignals, &sig);
    (*server)->Shutdown();

    auto m = handler.SnapshotMetrics();
    fmt::print(stderr,
               "allowed={} blocked={} cached={} coalesced={} servfail={} forwarded={} cache_entries={} "
               "worker_dropped={} upstream_rejected={}\n",
               m.Allowed, m.Blocked, m.Cached, m.Coalesced, m.ServFail, m.UpstreamForwarded, m.CacheEntries,
               m.WorkerDropped, m.UpstreamRejected);
    return 0;
}
