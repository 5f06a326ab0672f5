#include "wardletd/value_checks.hpp"

#include <fmt/format.h>

#include <chrono>
#include <climits>
#include <cstdint>

#include "base/duration.hpp"
#include "base/strings.hpp"
#include "wardletd/address_check.hpp"

namespace wardlet::wardletd {
namespace {

// -retain-days times 24 h must fit a duration.
constexpr std::int64_t kMaxRetainDays = std::chrono::nanoseconds::max() / std::chrono::hours(24);

// Every deadline made of now plus one of the durations stays far inside the
// clocks' range.
constexpr std::chrono::nanoseconds kMaxDuration = std::chrono::hours(24 * 365 * 100);

struct Span {
    const char* flag;
    std::chrono::nanoseconds Flags::*value;
};

constexpr Span kDurations[] = {
    {"list-refresh", &Flags::listRefresh},
    {"stale", &Flags::stale},
    {"sync-interval", &Flags::syncInterval},
};

// Each refresh downloads every enabled list and rebuilds the rules.
constexpr std::chrono::nanoseconds kMinListRefresh = std::chrono::minutes(1);

struct Count {
    const char* flag;
    std::int64_t Flags::*value;
    bool zeroBelow;  // every negative value means what 0 means
    std::int64_t min;
    std::int64_t max;
};

// The daemon's counts. Threads and preallocated queue places have a sane
// ceiling, values handed to int parameters stop at INT_MAX, and the rate
// limit (a floating-point rate) has none.
constexpr Count kCounts[] = {
    {"pf-port", &Flags::pfPort, false, 1, 65535},
    {"retain-days", &Flags::retainDays, false, 0, kMaxRetainDays},
    {"dns-public-port", &Flags::dnsPublicPort, true, 0, 65535},
    {"page-count-cap", &Flags::pageCountCap, true, 0, INT_MAX},
    {"slow-ms", &Flags::slowMs, true, 0, INT_MAX},
    {"dns-workers", &Flags::dnsWorkers, true, 0, 1024},
    {"dns-queue", &Flags::dnsQueue, true, 0, 1 << 24},
    {"dns-listeners", &Flags::dnsListeners, true, 0, 1024},
    {"rate-limit-qps", &Flags::rateLimitQPS, true, 0, INT64_MAX},
    {"rate-limit-burst", &Flags::rateLimitBurst, true, 0, INT64_MAX},
    {"max-upstream-inflight", &Flags::maxUpstreamInflight, true, 0, INT_MAX},
    {"autoblock-max-rules", &Flags::autoBlockMaxRules, true, 0, 1 << 24},
};

std::optional<std::string> checkCount(const Count& c, std::int64_t v) {
    if (v >= c.min && v <= c.max) return std::nullopt;
    if (c.min == 0) return fmt::format("invalid -{} {}: must be at most {}", c.flag, v, c.max);
    return fmt::format("invalid -{} {}: must be between {} and {}", c.flag, v, c.min, c.max);
}

std::optional<std::string> checkListen(const char* flag, const std::string& address) {
    auto st = checkListenAddress(address);
    if (st) return std::nullopt;
    return fmt::format("invalid -{} {}: {}", flag, base::quote(address), st.error().message());
}

std::optional<std::string> checkRelay(const Flags& f) {
    if (auto st = checkDNSListenAddress(f.relayDNS); !st)
        return fmt::format("invalid -relay-dns {}: {}", base::quote(f.relayDNS), st.error().message());
    if (auto m = checkListen("relay-control", f.relayControl)) return m;
    for (const auto& entry : base::splitTrimmed(f.fallback, ','))
        if (auto st = checkResolverAddress(entry); !st)
            return fmt::format("invalid -fallback entry {}: {}", base::quote(entry),
                               st.error().message());
    return std::nullopt;
}

std::optional<std::string> checkDaemon(const Flags& f) {
    // With -pf the listeners bind -pf-port instead.
    if (!f.pf)
        if (auto m = checkListen("dns", f.dns)) return m;
    if (auto m = checkListen("http", f.http)) return m;
    if (f.doh)
        if (auto m = checkListen("doh-addr", f.dohAddr)) return m;
    for (const auto& d : kDurations)
        if (f.*d.value > kMaxDuration)
            return fmt::format("invalid -{} {}: must be at most {}", d.flag, base::formatDuration(f.*d.value),
                               base::formatDuration(kMaxDuration));
    // 0 or less already stands for the default.
    if (f.listRefresh < kMinListRefresh) return "-list-refresh must be at least 1m";
    // 0 already empties the log: a negative count is a slip, never a wish.
    if (f.retainDays < 0) return "-retain-days must be 0 or more";
    for (const auto& c : kCounts)
        if (auto m = checkCount(c, f.*c.value)) return m;
    return std::nullopt;
}

}  // namespace

void normaliseCounts(Flags& f) {
    for (const auto& c : kCounts)
        if (c.zeroBelow && f.*c.value < 0) f.*c.value = 0;
}

std::optional<std::string> checkValues(const Flags& f) {
    if (f.data.empty()) return "-data must not be empty";
    return f.relay ? checkRelay(f) : checkDaemon(f);
}

}  // namespace wardlet::wardletd
