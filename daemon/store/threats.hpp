#pragma once

// Threat events (one row per finding of the threat engine, with what was done
// about it) and the AI analyst's per-domain explanation cache.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace wardlet::store {

struct ThreatEvent {
    std::int64_t ID = 0;
    std::int64_t TS = 0;  // Unix milliseconds
    std::string Domain;
    std::string Apex;
    std::string Client;  // empty when there is none
    std::string Kind;
    int Score = 0;
    std::string Action;  // "alerted", "auto_blocked", "blocked", "allowed", "dismissed"
    std::vector<std::string> Reasons;
    std::string AIVerdict;  // left out of the JSON when empty
    std::string Status;     // "open", "resolved", "dismissed"
};

base::OrderedJson toJson(const ThreatEvent& e);

struct ThreatSummary {
    std::int64_t Open = 0;
    std::int64_t AutoBlocked = 0;
    std::int64_t Total24h = 0;
    std::int64_t AffectedClients = 0;
    std::map<std::string, std::int64_t> ByKind;
};

base::OrderedJson toJson(const ThreatSummary& s);

// One page of events and the number of events that match the filters.
struct ThreatPage {
    std::vector<ThreatEvent> Events;
    std::int64_t Total = 0;
};

// A filter by client address: nullopt matches every event, a present list
// only events of the listed addresses (so an empty one matches nothing).
using ClientFilter = std::optional<std::vector<std::string>>;

// A fresh entry of the AI explanation cache.
struct AICacheEntry {
    std::string Provider;
    std::string ResultJSON;
};

}  // namespace wardlet::store
