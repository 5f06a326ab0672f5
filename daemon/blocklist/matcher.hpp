#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/shared_cell.hpp"
#include "blocklist/decision_cache.hpp"
#include "blocklist/rules.hpp"
#include "blocklist/string_map.hpp"

namespace wardlet::blocklist {

using TimePoint = base::Clock::time_point;

// Address text to client id.
using ClientTable = StringMap<std::string>;

// The names to block when a query matches the dynamic advertising-host
// pattern ("<digit>.stg.<rest>" with 4 or 5 labels), or nothing.
std::optional<std::vector<std::string>> DynamicAdMatchedSubdomains(std::string_view name);

// The blocking decision for one name and client: user rules, list domains,
// category scopes, the dynamic advertising-host rule, the global switch with
// its timed disable, and per-client pauses. Rules arrive as immutable
// snapshots; each snapshot carries its own decision cache.
class Matcher {
public:
    struct PauseState {
        TimePoint until{};  // zero: none or without end
        bool paused = false;
    };

    // gravity may be null: the list step is then skipped.
    explicit Matcher(const GravityLookup* gravity,
                     const base::Clock& clock = base::systemClock());
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    // True when the name (any case, one trailing dot allowed) is blocked for
    // the client with this address.
    bool Check(std::string_view name, std::string_view clientAddr);
    // True when nothing may block the name for this client, whatever else
    // says so (the threat engine's sinkhole): blocking is off, the client is
    // paused, or an allow rule (global or the client's) covers the name.
    bool Exempt(std::string_view name, std::string_view clientAddr);

    // Installs new rules with an empty decision cache.
    void Swap(Rules rules);
    // Same rules, empty decision cache.
    void FlushDecisions();
    // Adds names to the global exact deny set at run time. A name is taken
    // only when a list could take it (a valid host name that is not reserved,
    // protected, a registry suffix or a bare top-level label) and always as an
    // exact name. The on-block hook gets each name that was new.
    void AddBlock(std::span<const std::string> names);
    // The hook runs on the caller of AddBlock (a DNS task, inside Check); it
    // must neither block nor call back into Check. Empty clears it.
    void SetOnBlock(std::function<void(std::string_view)> hook);

    void SetClientIPs(ClientTable table);
    std::string ClientOf(std::string_view addr) const;

    bool Enabled();
    void SetEnabled(bool on);
    void DisableFor(std::chrono::nanoseconds d);
    // End of the running timed disable; the zero time when none.
    TimePoint Until();

    void PauseClient(std::string_view clientID, std::chrono::nanoseconds d);
    void ResumeClient(std::string_view clientID);
    PauseState ClientPause(std::string_view clientID);

    // Global exact deny names plus loaded list domains.
    std::int64_t Size() const;

    // The current rules and a cached decision, for inspection.
    std::shared_ptr<const Rules> CurrentRules() const;
    std::optional<bool> CachedDecision(std::string_view key) const;

private:
    struct Snapshot {
        std::shared_ptr<const Rules> rules;
        std::shared_ptr<DecisionCache> cache;
    };
    struct Pause {
        TimePoint until{};
        bool forever = false;
    };

    struct Subject;
    void subject(Subject& s, std::string_view rawName, std::string_view clientAddr);
    std::shared_ptr<const Snapshot> fresh(std::shared_ptr<const Rules> rules) const;
    // since: the cache epoch read before the snapshot, for every answer put.
    bool decide(const Snapshot& snap, const Rules* own, std::string_view name,
                std::string_view clientID, std::uint64_t since);
    // Turns blocking back on when the timed disable has run out.
    void noticeTimedEnd();
    void removeExpiredPause(std::string_view clientID);

    const GravityLookup* gravity_;
    const base::Clock& clock_;
    // Advanced by AddBlock before it drops names from the kept cache (see
    // DecisionCache); declared before snap_, whose caches refer to it.
    std::atomic<std::uint64_t> cacheEpoch_{0};
    base::SharedCell<Snapshot> snap_;
    base::SharedCell<ClientTable> ips_;
    std::atomic<bool> enabled_{true};

    mutable std::mutex hookMu_;
    std::shared_ptr<const std::function<void(std::string_view)>> onBlock_;

    // Guards until_ and serialises switch changes. Each SetEnabled or
    // DisableFor replaces until_, so only the latest timed disable can ever
    // turn blocking back on.
    std::mutex mu_;
    TimePoint until_{};
    // until_ in clock ticks, 0 when none: lets Check notice a finished timed
    // disable without the lock.
    std::atomic<TimePoint::rep> untilTicks_{0};

    std::shared_mutex pmu_;
    StringMap<Pause> pauses_;
    std::atomic<std::int32_t> npaused_{0};
};

}  // namespace wardlet::blocklist
