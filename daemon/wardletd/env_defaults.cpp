/*
 * Turns environment text into typed flag defaults. Each typed helper looks its variable up, parses
 * it, and returns either the parsed value or the default. Text that is present but unusable goes
 * through ignored, which logs it together with the value used instead.
 */
#include "wardletd/env_defaults.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "base/duration.hpp"
#include "base/strings.hpp"
#include "wardletd/number_text.hpp"

namespace wardlet::wardletd {

EnvLookup processEnv() {
    return [](std::string_view name) {
        // getenv returns null for an unset variable, and building a std::string from null is
        // undefined.
        const char* v = std::getenv(std::string(name).c_str());
        return std::string(v ? v : "");
    };
}

void EnvDefaults::ignored(std::string_view name, std::string_view value, std::string_view why,
                          std::string_view used) const {
    // The log function is optional, and calling an empty one would throw.
    if (log_)
        log_(fmt::format("config: ignoring {}={}: {} (using {})", name, base::quote(value), why,
                         used));
}

std::string EnvDefaults::env(std::string_view name, std::string def) const {
    std::string v = lookup_(name);
    return v.empty() ? def : v;
}

bool EnvDefaults::envBool(std::string_view name) const { return envBoolOr(name, false); }

bool EnvDefaults::envBoolOr(std::string_view name, bool def) const {
    std::string raw = lookup_(name);
    std::string v = base::toLower(base::trim(raw));
    if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
    if (v == "0" || v == "false" || v == "no" || v == "off") return false;
    // Tests the trimmed text, so a value of blanks is silent, but logs the raw text as it was set.
    if (!v.empty()) ignored(name, raw, "not a boolean", def ? "true" : "false");
    return def;
}

std::int64_t EnvDefaults::envInt(std::string_view name) const {
    std::string raw = lookup_(name);
    // The text is not trimmed here, so " 5" is refused and logged.
    auto v = parseDecimal(raw);
    if (!v && !raw.empty()) ignored(name, raw, "not an integer", "0");
    return v.value_or(0);
}

std::int64_t EnvDefaults::envIntOr(std::string_view name, std::int64_t def) const {
    std::string raw = lookup_(name);
    auto v = parseDecimal(raw);
    if (v && *v >= 1) return *v;
    // A parsed v that gets this far is too small; an empty v did not parse.
    if (!raw.empty()) ignored(name, raw, v ? "below 1" : "not an integer", std::to_string(def));
    return def;
}

std::chrono::nanoseconds EnvDefaults::envDuration(std::string_view name,
                                                  std::chrono::nanoseconds def) const {
    std::string raw = lookup_(name);
    auto v = base::parseDuration(raw);
    if (v && v->count() >= 0) return *v;
    if (!raw.empty())
        ignored(name, raw, v ? "negative" : "not a duration", base::formatDuration(def));
    return def;
}

}  // namespace wardlet::wardletd
