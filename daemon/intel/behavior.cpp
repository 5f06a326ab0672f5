/*
 * Watches DNS queries for three patterns: a client whose query rate jumps above its own baseline,
 * many different subdomains under one apex, and lookups of one apex at steady intervals. Observe
 * normalizes the query, takes the lock and passes it to one helper per pattern, each of which
 * updates its track and may return a finding. Rates are tracked per client, the other two per
 * client and apex through key_, which must be set before those helpers run.
 */
#include "intel/behavior.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "intel/names.hpp"

namespace wardlet::intel {
namespace {

constexpr std::int64_t kSameBurstMs = 2000;
// Seven recorded times give six gaps to judge.
constexpr std::size_t kBeaconMinSamples = 7;
constexpr double kBeaconMinInterval = 4;     // seconds
constexpr double kBeaconMaxInterval = 1800;  // seconds
constexpr double kBeaconMaxCV = 0.12;
constexpr double kBeaconSteadyCV = 0.05;

constexpr std::int64_t kFanoutWindowMs = 300000;
// Bounds the prefixes stored per track. It must stay at or above kFanoutHigh, or the higher score
// could not be reached.
constexpr std::size_t kFanoutMaxPrefixes = 64;
constexpr std::size_t kFanoutFire = 35;
constexpr std::size_t kFanoutHigh = 50;

constexpr std::int64_t kRateWindowMs = 60000;
constexpr std::int64_t kRateMinWindows = 5;
constexpr double kRateMinBaseline = 15;
constexpr double kRateBurstFactor = 5;
constexpr std::int64_t kRateMinBurst = 120;
constexpr double kRateHighFactor = 10;
constexpr double kRateClamp = 3;
// The two weights add up to 1, so a steady rate leaves the baseline where it is.
constexpr double kRateAlpha = 0.15;  // weight of the closing window
constexpr double kRateKeep = 0.85;   // weight of the baseline

std::int64_t unixMillis(base::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The finding, unless wanted turns it down; reasons() formats its reasons
// only for a finding that is built.
template <class Reasons>
std::optional<Finding> found(const BehaviorTracker::Wanted& wanted, std::string_view name,
                             std::string_view apex, std::string_view client,
                             std::string_view kind, int score, Reasons reasons) {
    // An empty wanted accepts every finding.
    if (wanted && !wanted(kind, apex, client, score)) return std::nullopt;
    return Finding{.Domain = std::string(name),
                   .Apex = std::string(apex),
                   .Client = std::string(client),
                   .Kind = std::string(kind),
                   .Score = score,
                   .Reasons = reasons()};
}

}  // namespace

std::vector<Finding> BehaviorTracker::Observe(const model::Query& q, const Wanted& wanted) {
    NormalName normal(q.Domain);
    std::string_view name = normal.view();
    std::vector<Finding> out;
    if (name.empty()) return out;
    std::int64_t t = unixMillis(q.Time);
    // A query without a time counts as seen now.
    if (t == 0) t = unixMillis(clock_.Now());
    std::string_view client = q.Client.empty() ? std::string_view("local") : q.Client;

    std::string_view apex = apexOf(name);
    const Seen seen{.client = client, .name = name, .apex = apex, .t = t, .wanted = wanted};

    std::lock_guard lock(mu_);
    // Runs before the early return below, so a client's rate also includes queries for names that
    // the other two checks skip.
    if (auto f = observeRateLocked(seen)) out.push_back(std::move(*f));
    if (trustedOrLocal(name, apex)) return out;
    key_.assign(client);
    key_ += '|';
    key_ += apex;
    // For "a.b.example.com" under "example.com", 15 > 12 holds and the prefix is the first 3
    // characters, "a.b". The apex itself has no prefix and skips the fanout check.
    if (name.size() > apex.size() + 1) {
        std::string_view prefix = name.substr(0, name.size() - apex.size() - 1);
        if (auto f = observeFanoutLocked(seen, prefix)) out.push_back(std::move(*f));
    }
    if (auto f = observeBeaconLocked(seen)) out.push_back(std::move(*f));
    return out;
}

std::optional<Finding> BehaviorTracker::observeBeaconLocked(const Seen& q) {
    const std::int64_t t = q.t;
    auto ref = beacons_.track(key_);
    BeaconTrack& b = ref.track;
    ref.last = t;
    // Measured from the last recorded time, not the last query: of queries at 0, 1 and 2 seconds,
    // the first and third are recorded. An earlier time gives a negative difference and is skipped
    // too, so the stored times ascend.
    if (b.n > 0 && t - b.times[b.n - 1] < kSameBurstMs) return std::nullopt;
    // A full track drops its oldest time, so the check covers the most recent ones.
    if (b.n == b.times.size()) {
        std::move(b.times.begin() + 1, b.times.end(), b.times.begin());
        --b.n;
    }
    b.times[b.n++] = t;
    if (b.n < kBeaconMinSamples) return std::nullopt;

    const std::size_t intervals = b.n - 1;
    std::array<double, 9> gaps{};
    double sum = 0;
    for (std::size_t i = 0; i < intervals; ++i) {
        gaps[i] = static_cast<double>(b.times[i + 1] - b.times[i]) / 1000.0;
        // One gap out of range rules out a finding until later times have pushed it out of the
        // track. The lower limit also keeps the mean above zero for the division below.
        if (gaps[i] < kBeaconMinInterval || gaps[i] > kBeaconMaxInterval) return std::nullopt;
        sum += gaps[i];
    }
    const double mean = sum / static_cast<double>(intervals);
    double squares = 0;
    for (std::size_t i = 0; i < intervals; ++i) squares += (gaps[i] - mean) * (gaps[i] - mean);
    const double jitter = std::sqrt(squares / static_cast<double>(intervals));
    // Dividing by the mean makes short and long periods comparable. Gaps of 60, 60, 60, 60, 60 and
    // 66 s have mean 61 and jitter about 2.2, so cv is about 0.04 and the score 84.
    const double cv = jitter / mean;
    if (cv > kBeaconMaxCV) return std::nullopt;
    return found(q.wanted, q.name, q.apex, q.client, kind::kBeacon, cv < kBeaconSteadyCV ? 84 : 72,
                 [&] {
                     return std::vector<std::string>{
                         fmt::format("Periodic C2-like beaconing every {:.0f}s (±{:.1f}s jitter)",
                                     mean, jitter),
                         fmt::format("{} consecutive regular intervals from {}", intervals,
                                     q.client)};
                 });
}

std::optional<Finding> BehaviorTracker::observeFanoutLocked(const Seen& q,
                                                            std::string_view prefix) {
    const std::int64_t t = q.t;
    auto ref = fanout_.track(key_);
    FanoutTrack& f = ref.track;
    // The window is fixed, not sliding: it starts with a query, and the first one more than 5
    // minutes later clears the set and starts the next.
    if (ref.fresh || t - f.windowStart > kFanoutWindowMs) {
        f.windowStart = t;
        f.subs.clear();
    }
    ref.last = t;
    if (f.subs.size() < kFanoutMaxPrefixes && !f.subs.contains(prefix)) f.subs.emplace(prefix);
    // From 35 prefixes on, each further call in the window yields a finding, even for a prefix
    // already stored; wanted can turn repeats down. The reported number stops at 64.
    if (f.subs.size() < kFanoutFire) return std::nullopt;
    return found(q.wanted, q.name, q.apex, q.client, kind::kTunneling,
                 f.subs.size() >= kFanoutHigh ? 90 : 78, [&, n = f.subs.size()] {
                     return std::vector<std::string>{
                         fmt::format("High subdomain fanout: {} unique subdomains under {} in 5m",
                                     n, q.apex),
                         "Consistent with DNS tunneling or covert data exfiltration"};
                 });
}

// A window closes only when a query arrives 60 s or more after its start. That query is not part
// of the closed count but the first of the new window, and silent minutes add no windows of zero.
std::optional<Finding> BehaviorTracker::observeRateLocked(const Seen& q) {
    const std::int64_t t = q.t;
    auto ref = rates_.track(q.client);
    ClientRateTrack& r = ref.track;
    ref.last = t;
    if (ref.fresh) r.minuteStart = t;
    if (t - r.minuteStart < kRateWindowMs) {
        ++r.count;
        return std::nullopt;
    }
    const std::int64_t n = r.count;
    r.minuteStart = t;
    r.count = 1;
    std::optional<Finding> burst;
    const double dn = static_cast<double>(n);
    // Compared before the baseline takes in this window, so a burst is not measured against
    // itself. With a baseline of 30, 180 queries pass at factor 6 and score 70, and 300 score 84.
    // With a baseline of 20, 110 queries exceed five times the baseline but miss the minimum of
    // 120.
    if (r.windows >= kRateMinWindows && r.ema >= kRateMinBaseline &&
        dn >= kRateBurstFactor * r.ema && n >= kRateMinBurst) {
        const double factor = dn / r.ema;
        burst = found(q.wanted, q.name, q.apex, q.client, kind::kAnomaly,
                      factor >= kRateHighFactor ? 84 : 70, [&, ema = r.ema] {
                          return std::vector<std::string>{fmt::format(
                              "Client DNS burst: {} queries/min ({:.1f}x above {:.0f}/min baseline)",
                              n, factor, ema)};
                      });
    }
    // The first window sets the baseline outright; blending it with zero would start it far too
    // low.
    if (r.windows == 0) {
        r.ema = dn;
    } else {
        // The clamp keeps one burst from lifting the baseline much: at 30, a window of 180 counts
        // as 90 and gives 0.85 * 30 + 0.15 * 90 = 39, not 52.5.
        double sample = r.ema > 0 && dn > kRateClamp * r.ema ? kRateClamp * r.ema : dn;
        r.ema = kRateKeep * r.ema + kRateAlpha * sample;
    }
    ++r.windows;
    return burst;
}

// The size getters take the lock because Observe may be adding keys on another thread.
std::size_t BehaviorTracker::beaconKeys() const {
    std::lock_guard lock(mu_);
    return beacons_.size();
}
std::size_t BehaviorTracker::fanoutKeys() const {
    std::lock_guard lock(mu_);
    return fanout_.size();
}
std::size_t BehaviorTracker::rateKeys() const {
    std::lock_guard lock(mu_);
    return rates_.size();
}

}  // namespace wardlet::intel
