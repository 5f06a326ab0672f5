/*
 * Turns the engine's settings into JSON and moves them to and from the store's settings rows.
 * Values are checked on both ways in: normalizeConfig takes them from a caller, loadConfig parses
 * them from stored text. Each bad value is replaced on its own, so the other settings survive it.
 */
#include "intel/config.hpp"

#include <charconv>
#include <optional>

#include "base/log.hpp"
#include "store/store.hpp"

namespace wardlet::intel {
namespace {

constexpr std::string_view kModeKey = "intel_mode";
constexpr std::string_view kThresholdKey = "intel_threshold";
constexpr std::string_view kAutoBlockKey = "intel_autoblock_threshold";
constexpr std::string_view kTriageKey = "ai_auto_triage";

// These repeat Config's own initialisers, which loadConfig falls back on; change both together.
constexpr int kDefaultThreshold = 65;
constexpr int kDefaultAutoBlock = 85;

bool validMode(std::string_view m) {
    return m == mode::kOff || m == mode::kMonitor || m == mode::kAutoBlock;
}
bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }
// Engine packs each threshold into seven bits, so neither upper bound here may pass 127.
bool validThreshold(int v) { return inRange(v, 50, 95); }
bool validAutoBlock(int v) { return inRange(v, 75, 100); }

// A whole decimal integer, optionally signed; nothing else.
std::optional<int> decimal(std::string_view s) {
    // from_chars accepts a leading minus but not a plus.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // "65 " fails because parsing stops before the space; a number too large for int fails through
    // ec.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string setting(store::Store& store, std::string_view key) {
    // A failed read becomes an empty string, which the checks in loadConfig turn down.
    auto v = store.Setting(key);
    return v ? std::move(*v) : std::string();
}

}  // namespace

base::OrderedJson toJson(const Config& c) {
    base::OrderedJson j;
    j["mode"] = c.Mode;
    j["threshold"] = c.Threshold;
    j["auto_block_threshold"] = c.AutoBlockThreshold;
    j["auto_triage"] = c.AutoTriage;
    return j;
}

Config normalizeConfig(std::string_view m, int threshold, int autoBlockThreshold, bool autoTriage) {
    Config c;
    c.Mode = validMode(m) ? m : mode::kMonitor;
    c.Threshold = validThreshold(threshold) ? threshold : kDefaultThreshold;
    c.AutoBlockThreshold =
        validAutoBlock(autoBlockThreshold) ? autoBlockThreshold : kDefaultAutoBlock;
    // Runs after the defaults are filled in, so they are raised too: threshold 90 with an invalid
    // auto-block value gives 85, then 90.
    if (c.AutoBlockThreshold < c.Threshold) c.AutoBlockThreshold = c.Threshold;
    c.AutoTriage = autoTriage;
    return c;
}

Config loadConfig(store::Store& store) {
    Config c;
    if (std::string m = setting(store, kModeKey); validMode(m)) c.Mode = m;
    if (auto v = decimal(setting(store, kThresholdKey)); v && validThreshold(*v)) c.Threshold = *v;
    if (auto v = decimal(setting(store, kAutoBlockKey)); v && validAutoBlock(*v))
        c.AutoBlockThreshold = *v;
    std::string triage = setting(store, kTriageKey);
    // Exact match: other text, even "TRUE", means off.
    c.AutoTriage = triage == "1" || triage == "true";
    return c;
}

void saveConfig(store::Store& store, const Config& c) {
    const std::string rows[][2] = {
        {std::string(kModeKey), c.Mode},
        {std::string(kThresholdKey), std::to_string(c.Threshold)},
        {std::string(kAutoBlockKey), std::to_string(c.AutoBlockThreshold)},
        {std::string(kTriageKey), c.AutoTriage ? "true" : "false"},
    };
    for (const auto& [key, value] : rows) {
        if (auto st = store.SetSetting(key, value); !st)
            base::logf("intel: save setting {}: {}", key, st.error().message());
    }
}

}  // namespace wardlet::intel
