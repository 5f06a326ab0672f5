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
#include "blocklist/pattern_set.hpp"
#include "blocklist/rules.hpp"
#include "blocklist/run_time_blocks.hpp"
#include "blocklist/string_map.hpp"

namespace wardlet::blocklist {

using TimePoint = base::Clock::time_point;

// Address text to client id.
using ClientTable = StringMap<std::string>;

// The names to block when a query matches the dynamic advertising-host
// pattern ("<digit>.stg.<rest>" with 4 or 5 labels): the name and its "stg."
// parent, normalised; or nothing.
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

    // Run-time blocks held at most, of each kind (automatic, dynamic).
    static constexpr std::size_t kRunTimeLimit = 10'000;

    // gravity may be null: the list step is then skipped.
    explicit Matcher(const GravityLookup* gravity,
                     const base::Clock& clock = base::systemClock(),
                     std::size_t runTimeLimit = kRunTimeLimit);
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;

    // True when the name (any case, one trailing dot allowed) is blocked for
    // the client with this address.
    bool Check(std::string_view name, std::string_view clientAddr);
    // True when nothing may block the name for this client, whatever else
    // says so (the threat engine's sinkhole): blocking is off, the client is
    // paused, or an allow rule (global or the client's) covers the name.
    bool Exempt(std::string_view name, std::string_view clientAddr);

    // Installs new rules with an empty decision cache; the automatic blocks
    // end (the rules hold those that were stored).
    void Swap(Rules rules);
    // Same rules, empty decision cache.
    void FlushDecisions();
    // Empties the current decision cache in place and gives back its memory,
    // for a daemon gone idle. A new snapshot would not do: every DNS thread
    // keeps the one it last read, cache and all, until its next query.
    void ReleaseDecisions();
    // Adds automatic global exact deny names at run time, until the next
    // Swap; at the limit the oldest automatic one goes first. A name is taken
    // only when a list could take it (a valid host name that is not reserved,
    // protected, a registry suffix or a bare top-level label) and always as an
    // exact name. The cost of one does not grow with the names held. The
    // on-block hook gets each name that was new.
    void AddBlock(std::span<const std::string> names);
    // True when a global exact deny name (a rule or a run-time block) is the
    // name or one of its parents.
    bool Denies(std::string_view name) const;
    // The hook runs on the caller of AddBlock (a DNS task or the threat
    // engine's thread); it must neither block nor call back into the
    // Matcher. Empty clears it.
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

    // Global exact deny names (rules and run-time blocks) plus loaded list
    // domains.
    std::int64_t Size() const;

    // The current rules and a cached decision, for inspection.
    std::shared_ptr<const Rules> CurrentRules() const;
    // The automatic blocks since the last Swap and the dynamic advertising
    // hosts blocked for this run, oldest first.
    std::vector<std::string> AutomaticBlocks() const;
    std::vector<std::string> DynamicBlocks() const;
    std::optional<bool> CachedDecision(std::string_view key) const;

private:
    struct Snapshot {
        std::shared_ptr<const Rules> rules;
        std::shared_ptr<const RulePatterns> patterns;  // of rules
        std::shared_ptr<DecisionCache> cache;
    };
    struct Pause {
        TimePoint until{};
        bool forever = false;
    };

    struct Subject;
    void subject(Subject& s, std::string_view rawName, std::string_view clientAddr);
    // New rules: their patterns compiled, an empty decision cache.
    static std::shared_ptr<const Snapshot> compiled(std::shared_ptr<const Rules> rules);
    // The same rules and patterns, an empty decision cache.
    static std::shared_ptr<const Snapshot> fresh(const Snapshot& cur);
    bool decide(const Snapshot& snap, const Rules* own, std::string_view name,
                std::string_view clientID);
    // Blocks the names for this run, in memory only.
    void blockDynamic(std::span<const std::string> names);
    // Turns blocking back on when the timed disable has run out.
    void noticeTimedEnd();
    void removeExpiredPause(std::string_view clientID);

    const GravityLookup* gravity_;
    const base::Clock& clock_;
    base::SharedCell<Snapshot> snap_;
    base::SharedCell<ClientTable> ips_;
    RunTimeBlocks automatic_;  // AddBlock's names since the last Swap
    RunTimeBlocks dynamic_;    // hosts of the dynamic advertising pattern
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
