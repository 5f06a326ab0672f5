#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "wardletd/log_fn.hpp"

namespace wardlet::wardletd {

// Reads one environment variable; an unset variable reads as empty text.
using EnvLookup = std::function<std::string(std::string_view name)>;

// The process environment.
EnvLookup processEnv();

// Flag defaults taken from WARDLET_ environment variables. Each helper reads its
// variable once, when the flag is defined. A non-blank value that a helper
// cannot use is logged with the default that applies instead, so a typo in the
// environment never goes unnoticed.
class EnvDefaults {
  public:
    explicit EnvDefaults(EnvLookup lookup, LogFn log = {})
        : lookup_(std::move(lookup)), log_(std::move(log)) {}

    // The value unchanged when non-empty, else def.
    std::string env(std::string_view name, std::string def) const;
    // envBoolOr with false.
    bool envBool(std::string_view name) const;
    // Trimmed and lower-cased: 1/true/yes/on, 0/false/no/off; anything else def.
    bool envBoolOr(std::string_view name, bool def) const;
    // A signed decimal integer; anything else 0 (negative values pass).
    std::int64_t envInt(std::string_view name) const;
    // A signed decimal integer of at least 1; anything else def.
    std::int64_t envIntOr(std::string_view name, std::int64_t def) const;
    // A duration that is not negative (zero counts); anything else def.
    std::chrono::nanoseconds envDuration(std::string_view name, std::chrono::nanoseconds def) const;

    std::string raw(std::string_view name) const { return lookup_(name); }

  private:
    // Logs that the value of name is not used, why, and what is used instead.
    void ignored(std::string_view name, std::string_view value, std::string_view why,
                 std::string_view used) const;

    EnvLookup lookup_;
    LogFn log_;
};

}  // namespace wardlet::wardletd
