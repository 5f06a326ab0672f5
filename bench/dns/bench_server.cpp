// The DNS engine as the benchmark drives it: the real UDP listeners (one socket per
// listener sharing the port), Handler, Cache, worker pool and upstream exchange, in
// front of the real blocking decision: blocklist::Matcher over a gravity database
// that the list manager builds from one list it downloads, as the daemon does.
//
//   dns_bench_server --data DIR --list-url URL [--listen 127.0.0.1:53]
//                    [--upstream 127.0.0.53:53] [--listeners 4] [--workers 4]
//                    [--buffer bytes] [--auto-block 0|1]
//       DIR is made a data directory whose only list is URL; the list is
//       downloaded and loaded before serving. Serves until SIGINT or SIGTERM,
//       then prints the engine's counters; with --auto-block 1 every allowed
//       query is also scored inline by the threat engine in its auto-block mode,
//       as the daemon does (a blocked name is sinkholed, nothing is stored)

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/context.hpp"
#include "blocklist/manager.hpp"
#include "blocklist/matcher.hpp"
#include "dns/cache.hpp"
#include "dns/handler.hpp"
#include "dns/server.hpp"
#include "dns/upstream_exchange.hpp"
#include "dns/worker_pool.hpp"
#include "intel/engine.hpp"
#include "net/http_client.hpp"
#include "store/gravity.hpp"
#include "store/store.hpp"
#include "wardletd/matcher_blocker.hpp"
#include "wardletd/store_gravity.hpp"
#include "wardletd/store_policy.hpp"

namespace {

using namespace wardlet;

struct Options {
    std::string listen = "127.0.0.1:53";
    std::string upstream = "127.0.0.53:53";
    int listeners = 4;
    int workers = 4;
    int buffer = 0;
    int autoBlock = 0;
    std::string data;
    std::string listURL;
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
        else if (flag == "--data") o.data = v;
        else if (flag == "--list-url") o.listURL = v;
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
    if (o.data.empty() || o.listURL.empty()) {
        fmt::print(stderr, "--data and --list-url are needed\n");
        return false;
    }
    return true;
}

// The daemon's blocking half: both databases, the Matcher and the list manager.
struct Blocking {
    std::unique_ptr<store::Store> store;
    std::unique_ptr<store::Gravity> gravity;
    std::unique_ptr<wardletd::StoreGravity> gravityView;
    std::unique_ptr<wardletd::StorePolicy> policy;
    std::unique_ptr<blocklist::Matcher> matcher;
    std::unique_ptr<net::CurlHttpClient> client;
    std::unique_ptr<blocklist::Manager> manager;
};

// Makes URL the data directory's only list and loads it.
Result<Blocking> loadBlocking(const Options& o) {
    Blocking b;
    auto st = store::Store::Open(o.data);
    if (!st) return fail("store: " + st.error().message());
    b.store = std::move(*st);
    auto lists = b.store->Lists();
    if (!lists) return fail("lists: " + lists.error().message());
    for (const auto& l : *lists)
        if (auto done = b.store->DeleteList(l.ID); !done) return fail("delete list: " + done.error().message());
    if (auto done = b.store->AddList(o.listURL); !done) return fail("add list: " + done.error().message());
    auto gravity = store::OpenGravity(o.data);
    if (!gravity) return fail("gravity: " + gravity.error().message());
    b.gravity = std::move(*gravity);
    b.gravityView = std::make_unique<wardletd::StoreGravity>(*b.gravity);
    b.policy = std::make_unique<wardletd::StorePolicy>(*b.store);
    b.matcher = std::make_unique<blocklist::Matcher>(b.gravityView.get());
    b.client = std::make_unique<net::CurlHttpClient>();
    b.manager = std::make_unique<blocklist::Manager>(blocklist::Manager::Config{
        .store = *b.policy,
        .gravity = *b.gravityView,
        .matcher = *b.matcher,
        .dir = std::filesystem::path(o.data) / "lists",
        .client = b.client.get(),
    });
    if (auto done = b.manager->Refresh(base::Context{}, true); !done)
        return fail("refresh: " + done.error().message());
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArgs(argc, argv, o)) return 2;

    // The listener threads inherit this mask, so only sigwait below sees the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto t0 = std::chrono::steady_clock::now();
    auto blocking = loadBlocking(o);
    if (!blocking) {
        fmt::print(stderr, "blocklist: {}\n", blocking.error().message());
        return 1;
    }
    wardletd::MatcherBlocker blocker(*blocking->matcher);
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
               o.listen, (*server)->Listeners(), blocking->matcher->Size(), loadMs.count(), o.upstream,
               engine ? "on" : "off");

    int sig = 0;
    sigwait(&stopSignals, &sig);
    (*server)->Shutdown();
    if (auto done = blocking->gravity->Close(); !done) fmt::print(stderr, "gravity close: {}\n", done.error().message());
    if (auto done = blocking->store->Close(); !done) fmt::print(stderr, "store close: {}\n", done.error().message());

    auto m = handler.SnapshotMetrics();
    fmt::print(stderr,
               "allowed={} blocked={} cached={} coalesced={} servfail={} forwarded={} cache_entries={} "
               "worker_dropped={} upstream_rejected={}\n",
               m.Allowed, m.Blocked, m.Cached, m.Coalesced, m.ServFail, m.UpstreamForwarded, m.CacheEntries,
               m.WorkerDropped, m.UpstreamRejected);
    return 0;
}
