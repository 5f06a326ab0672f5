#pragma once

// A replica's policy sync: fetches the primary's bundle (conditionally, by
// the revision it holds), applies it to the store and brings the running
// list manager, DNS engine and answer cache in line. All syncs run on the
// task that calls Run, so they never overlap; Status may be read from any
// thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/timefmt.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/context.hpp"
#include "net/http_client.hpp"

namespace wardlet::store {
class Store;
}
namespace wardlet::blocklist {
class Manager;
}
namespace wardlet::dns {
class Handler;
class Cache;
}  // namespace wardlet::dns

namespace wardlet::api {

struct SyncStatus {
    std::string PrimaryURL;
    std::string Revision;     // last applied or confirmed; empty before the first success
    base::TimePoint LastSync;  // zero before the first success
    std::string LastError;    // emptied by every success
    std::uint64_t SyncCount = 0;
};
// {"role": "replica", "primary_url", "revision" (when set), "last_sync",
// "last_error" (when set), "sync_count"}.
base::OrderedJson toJson(const SyncStatus& s);

// Whether an If-None-Match value names the revision: pieces split at commas,
// trimmed, "W/" dropped, quotes stripped; "*" names any. Empty never matches.
bool EtagMatches(std::string_view header, std::string_view revision);

class ReplicaSyncer {
public:
    static constexpr std::size_t kMaxBundleBytes = std::size_t{16} << 20;
    static constexpr auto kTimeout = std::chrono::seconds(15);

    struct Config {
        std::string PrimaryURL;
        std::string Token;
        std::chrono::nanoseconds Interval{0};  // <= 0: 30 s
        net::HttpClient& Client;         // with the 15 s limit and the outbound dialer
        store::Store* Store = nullptr;
        blocklist::Manager* Mgr = nullptr;
        dns::Handler* DNS = nullptr;
        std::vector<std::string> DefaultUpstreams;
        dns::Cache* Cache = nullptr;
        std::function<void()> OnLocalDNSChange;
        const base::Clock& Clock = base::systemClock();
    };
    struct Outcome {
        bool applied = false;
        std::string revision;
    };

    explicit ReplicaSyncer(Config config) : c_(std::move(config)) {}

    Result<Outcome> SyncOnce(const base::Context& ctx);
    // Syncs at once and then every Interval until stop.
    void Run(std::stop_token stop);
    SyncStatus Status() const;

private:
    Error recordErr(Error e);

    Config c_;
    mutable std::shared_mutex mu_;
    std::string revision_;
    base::TimePoint lastSync_{};
    std::string lastErr_;
    std::uint64_t syncCount_ = 0;
};

}  // namespace wardlet::api
