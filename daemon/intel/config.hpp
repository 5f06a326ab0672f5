#pragma once

// The threat engine's settings, their valid ranges and their rows in the
// store's settings table.

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace wardlet::store {
class Store;
}

namespace wardlet::intel {

namespace mode {
inline constexpr std::string_view kOff = "off";
inline constexpr std::string_view kMonitor = "monitor";
inline constexpr std::string_view kAutoBlock = "auto-block";
}  // namespace mode

struct Config {
    std::string Mode{mode::kMonitor};  // "off", "monitor" or "auto-block"
    int Threshold = 65;                // lowest score recorded, 50 to 95
    int AutoBlockThreshold = 85;       // lowest score blocked, 75 to 100, >= Threshold
    bool AutoTriage = false;           // ask the AI analyst about new events

    friend bool operator==(const Config&, const Config&) = default;
};

// "mode", "threshold", "auto_block_threshold", "auto_triage".
base::OrderedJson toJson(const Config& c);

// Out-of-range values become the defaults; the auto-block threshold is then
// raised to the threshold when below it.
Config normalizeConfig(std::string_view mode, int threshold, int autoBlockThreshold,
                       bool autoTriage);

// Each setting read on its own; a failed read, an empty or invalid value keeps
// the default. The two thresholds are not compared here.
Config loadConfig(store::Store& store);

// Writes "intel_mode", "intel_threshold", "intel_autoblock_threshold" and
// "ai_auto_triage" in that order; a failed write is logged and the rest go on.
void saveConfig(store::Store& store, const Config& c);

}  // namespace wardlet::intel
