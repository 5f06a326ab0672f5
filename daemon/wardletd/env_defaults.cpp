#include "wardletd/env_defaults.hpp"

#include <cstdlib>

#include "base/duration.hpp"
#include "base/strings.hpp"
#include "wardletd/number_text.hpp"

namespace wardlet::wardletd {

EnvLookup processEnv() {
    return [](std::string_view name) {
        const char* v = std::getenv(std::string(name).c_str());
        return std::string(v ? v : "");
    };
}

std::string EnvDefaults::env(std::string_view name, std::string def) const {
    std::string v = lookup_(name);
    return v.empty() ? def : v;
}

bool EnvDefaults::envBool(std::string_view name) const { return envBoolOr(name, false); }

bool EnvDefaults::envBoolOr(std::string_view name, bool def) const {
    std::string v = base::toLower(base::trim(lookup_(name)));
    if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
    if (v == "0" || v == "false" || v == "no" || v == "off") return false;
    return def;
}

std::int64_t EnvDefaults::envInt(std::string_view name) const {
    return parseDecimal(lookup_(name)).value_or(0);
}

std::int64_t EnvDefaults::envIntOr(std::string_view name, std::int64_t def) const {
    auto v = parseDecimal(lookup_(name));
    return (v && *v >= 1) ? *v : def;
}

std::chrono::nanoseconds EnvDefaults::envDuration(std::string_view name,
                                                  std::chrono::nanoseconds def) const {
    auto v = base::parseDuration(lookup_(name));
    return (v && v->count() >= 0) ? *v : def;
}

}  // namespace wardlet::wardletd
