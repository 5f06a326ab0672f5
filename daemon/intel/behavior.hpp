#pragma once

// Per-client behaviour that no single name shows: periodic queries to one
// domain (beaconing), many distinct subdomains of one domain in five minutes
// (fan-out) and query bursts against the client's own baseline. Fed one
// recorded query at a time; every map is bounded because clients are keyed
// by source addresses, which UDP lets anyone forge.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "intel/finding.hpp"
#include "intel/string_hash.hpp"
#include "intel/track_map.hpp"
#include "model/query.hpp"

namespace wardlet::intel {

class BehaviorTracker {
  public:
    struct Limits {
        std::size_t beacons = 8000;  // client|apex keys, 10 samples each
        std::size_t fanout = 4000;   // client|apex keys, 64 prefixes each
        std::size_t rates = 8192;    // clients
    };

    explicit BehaviorTracker(const base::Clock& clock) : BehaviorTracker(clock, Limits{}) {}
    BehaviorTracker(const base::Clock& clock, Limits limits)
        : clock_(clock), beacons_(limits.beacons), fanout_(limits.fanout), rates_(limits.rates) {}
    BehaviorTracker(const BehaviorTracker&) = delete;
    BehaviorTracker& operator=(const BehaviorTracker&) = delete;

    // Whether a finding of this kind, apex, client and score is wanted: one
    // that is not is left unbuilt (its reasons are never formatted), while
    // the tracks it came from move on as always.
    using Wanted = std::function<bool(std::string_view kind, std::string_view apex,
                                      std::string_view client, int score)>;

    // The findings this query triggers, in the order rate, fan-out, beacon;
    // only those that wanted (when set) asks for.
    std::vector<Finding> Observe(const model::Query& q, const Wanted& wanted = {});

    // Entries held, for tests of the bounds.
    std::size_t beaconKeys() const;
    std::size_t fanoutKeys() const;
    std::size_t rateKeys() const;

  private:
    // Each key's last-seen time is its map's (TrackMap), for eviction.
    struct BeaconTrack {
        std::array<std::int64_t, 10> times{};  // oldest first
        std::size_t n = 0;
    };
    struct FanoutTrack {
        std::int64_t windowStart = 0;
        StringSet subs;
    };
    struct ClientRateTrack {
        std::int64_t minuteStart = 0;
        std::int64_t count = 0;
        double ema = 0;
        std::int64_t windows = 0;
    };

    // What one query tells a detector, for the finding it may become.
    struct Seen {
        std::string_view client;
        std::string_view name;
        std::string_view apex;
        std::int64_t t = 0;
        const Wanted& wanted;
    };

    std::optional<Finding> observeRateLocked(const Seen& q);
    std::optional<Finding> observeFanoutLocked(const Seen& q, std::string_view prefix);
    std::optional<Finding> observeBeaconLocked(const Seen& q);
    const base::Clock& clock_;
    mutable std::mutex mu_;
    TrackMap<BeaconTrack> beacons_;
    TrackMap<FanoutTrack> fanout_;
    TrackMap<ClientRateTrack> rates_;
    std::string key_;  // scratch for client|apex, reused under mu_
};

}  // namespace wardlet::intel
