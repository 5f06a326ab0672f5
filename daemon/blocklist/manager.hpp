#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "blocklist/catalog.hpp"
#include "blocklist/domain_set.hpp"
#include "blocklist/matcher.hpp"
#include "blocklist/policy_store.hpp"
#include "net/http_client.hpp"

namespace wardlet::blocklist {

// Keeps the blocking policy current: downloads the enabled lists (with
// conditional requests, mirrors, cached copies and the built-in default list
// as fallbacks), loads them into the domain database, keeps the category
// catalog current and compiles rules, lists and category scopes into new
// Matcher snapshots.
class Manager {
public:
    struct Config {
        PolicyStore& store;
        GravityStore& gravity;
        Matcher& matcher;
        std::filesystem::path dir;     // cached list copies
        net::HttpClient* client = nullptr;  // none: a client without time-out
        std::string catalogURL;        // empty: no remote catalog
        const base::Clock* clock = nullptr;
    };

    explicit Manager(Config config);

    // Called after every snapshot swap, on the task that refreshed.
    std::function<void()> OnRefresh;

    // The periodic task; returns when ctx is stopped.
    void Run(const base::Context& ctx, std::chrono::nanoseconds interval);
    // One rebuild of list contents and the snapshot; one at a time.
    Status Refresh(const base::Context& ctx, bool force);
    void SyncCatalog(const base::Context& ctx);
    void SyncClients();
    std::shared_ptr<const Catalog> GetCatalog();

    // Most bytes a list download may have.
    static constexpr std::size_t kMaxListBytes = std::size_t{100} << 20;

private:
    struct LoadOutcome {
        std::optional<DomainSet> set;
        std::string etag;
        std::string lastModified;
        bool notModified = false;
        bool seeded = false;
        std::string error;
    };
    // A successful list download: a fresh copy, or the server's word that the
    // stored one is current (then only outcome is set).
    struct Downloaded {
        enum class Outcome { Fresh, NotModified };
        Outcome outcome = Outcome::Fresh;
        DomainSet set;
        std::string etag;
        std::string lastModified;
    };

    bool stale(std::chrono::nanoseconds interval);
    LoadOutcome load(const base::Context& ctx, bool force, const List& list);
    Result<Downloaded> download(const base::Context& ctx, const std::string& url,
                                const std::filesystem::path& cacheFile, const std::string& etag,
                                const std::string& lastModified);
    std::optional<DomainSet> readCached(const std::filesystem::path& file);
    Rules compile(const std::vector<List>& lists, const std::map<std::int64_t, std::int64_t>& loaded,
                  const std::vector<Rule>& rules,
                  const CategoryStateMap& states);
    net::HttpClient& http();

    PolicyStore& store_;
    GravityStore& gravity_;
    Matcher& matcher_;
    const std::filesystem::path dir_;
    net::HttpClient* client_;
    std::unique_ptr<net::HttpClient> defaultClient_;
    const std::string catalogURL_;
    const base::Clock& clock_;

    std::mutex mu_;  // serialises Refresh
    base::Guarded<std::shared_ptr<const Catalog>, std::shared_mutex> catalog_;
};

}  // namespace wardlet::blocklist
