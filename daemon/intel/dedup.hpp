#pragma once

// Suppresses repeated events: one per client, apex and kind every 10 minutes.
// Expiries are kept in insertion order beside the map, so expired keys leave
// from the front as time passes, and a flood of distinct keys (forged client
// addresses) cannot grow it past its cap. Not thread-safe: only the engine's
// consumer uses it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "intel/finding.hpp"
#include "intel/string_hash.hpp"

namespace wardlet::intel {

class Dedup {
  public:
    static constexpr std::chrono::minutes kWindow{10};
    static constexpr std::size_t kCap = 65536;

    // True when an event for this finding's key was let through within the
    // window (the window is not extended); otherwise remembers it and is false.
    bool isDuplicate(const Finding& f, base::Clock::time_point now);

    // True when isDuplicate would be true for a finding of this client, apex
    // and kind now; changes nothing.
    bool holds(std::string_view client, std::string_view apex, std::string_view kind,
               base::Clock::time_point now);

    std::size_t size() const { return until_.size(); }

  private:
    // The key of client, apex and kind, in key_.
    const std::string& keyOf(std::string_view client, std::string_view apex, std::string_view kind);
    void dropFront();

    StringMap<base::Clock::time_point> until_;
    std::deque<std::pair<base::Clock::time_point, std::string>> order_;  // oldest first
    std::string key_;
};

}  // namespace wardlet::intel
