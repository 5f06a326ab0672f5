// A DNS server for load tests: the real listeners, handler, cache, worker pool
// and upstream exchange, with an in-memory matcher over generated names
// ("b<i>.blocked.test" for i below --blocked). Runs until SIGINT or SIGTERM,
// then prints its counters as one line of name=value figures.
//
//   dns_server_bench --listen 127.0.0.3:53 --upstream 127.0.0.2:53
//                    [--listeners 4] [--workers 4] [--blocked 1000000] [--max-inflight 1024]

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "dns/server.hpp"
#include "dns/upstream_exchanger.hpp"

namespace {
using namespace wardlet;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Blocks a name when it or one of its parents is listed, as list rules do.
class SetMatcher final : public dns::Matcher {
public:
    explicit SetMatcher(long n) {
        names_.reserve(static_cast<std::size_t>(n));
        for (long i = 0; i < n; ++i) names_.insert(fmt::format("b{}.blocked.test", i));
    }
    bool Check(std::string_view name, std::string_view) override {
        for (;;) {
            if (names_.find(name) != names_.end()) return true;
            std::size_t dot = name.find('.');
            if (dot == std::string_view::npos) return false;
            name.remove_prefix(dot + 1);
        }
    }

private:
    std::unordered_set<std::string, StringHash, std::equal_to<>> names_;
};

const char* arg(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string listen = arg(argc, argv, "--listen", "127.0.0.3:53");
    const std::string upstream = arg(argc, argv, "--upstream", "127.0.0.2:53");
    const int listeners = std::atoi(arg(argc, argv, "--listeners", "4"));
    const int workers = std::atoi(arg(argc, argv, "--workers", "4"));
    const long blocked = std::atol(arg(argc, argv, "--blocked", "1000000"));
    const int maxInflight = std::atoi(arg(argc, argv, "--max-inflight", "1024"));

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // every thread started below inherits it

    SetMatcher matcher(blocked);
    dns::UpstreamExchanger exchange;
    dns::Cache cache(std::chrono::hours(1));
    dns::WorkerPool pool(workers, 8192);
    dns::Handler handler(exchange);
    handler.Matcher = &matcher;
    handler.Cache = &cache;
    handler.WorkerPool = &pool;
    handler.MaxUpstreamInflight = maxInflight;
    handler.SetUpstreams({upstream});

    auto srv = dns::StartWithOptions(listen, handler, listeners, 0);
    if (!srv) {
        base::logf("dns listen {}: {}", listen, srv.error().message());
        return 1;
    }
    base::logf("dns listening on {} ({} UDP listeners, {} blocked names)", listen, (*srv)->Listeners(), blocked);
    std::fflush(stderr);
    int sig = 0;
    sigwait(&stop, &sig);
    (*srv)->Shutdown();
    auto m = handler.SnapshotMetrics();
    std::printf("allowed=%llu blocked=%llu cached=%llu coalesced=%llu servfail=%llu upstream=%llu "
                "worker_dropped=%llu cache_entries=%lld\n",
                static_cast<unsigned long long>(m.Allowed), static_cast<unsigned long long>(m.Blocked),
                static_cast<unsigned long long>(m.Cached), static_cast<unsigned long long>(m.Coalesced),
                static_cast<unsigned long long>(m.ServFail), static_cast<unsigned long long>(m.UpstreamForwarded),
                static_cast<unsigned long long>(m.WorkerDropped), static_cast<long long>(m.CacheEntries));
    for (const auto& r : m.UpstreamRTT) std::printf("rtt %s %.6f\n", r.Upstream.c_str(), r.Seconds);
    return 0;
}
