#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "store/threats.hpp"

namespace wardlet::ai {

// The summary of the network that the digest is written from.
struct DigestInput {
    int PeriodHours = 0;
    std::int64_t TotalQueries = 0;
    std::int64_t BlockedQueries = 0;
    std::int64_t UniqueDomains = 0;
    std::int64_t OpenThreats = 0;
    std::int64_t AutoBlocked = 0;
    std::map<std::string, std::int64_t> ThreatsByKind;  // finding kind to count
    std::vector<std::string> TopBlocked;
    std::vector<store::ThreatEvent> RecentThreats;  // at most 15 are sent
};

// The input as the model sees it: {"period_hours", "total_queries",
// "blocked_queries", "unique_domains", "open_threats", "auto_blocked",
// "threats_by_kind", "top_blocked", "recent_threats"}. Client addresses are
// replaced by stable labels ("client 1", "client 2", ... in order of first
// appearance), in the events' "client" and in their reasons, so no address
// leaves the daemon.
base::OrderedJson anonymisedJson(const DigestInput& in);

struct DigestAction {
    std::string Title;
    std::string Description;
    std::string Action;  // left out of the JSON when empty
    std::string Domain;  // left out of the JSON when empty
};

struct SecurityDigest {
    std::int64_t GeneratedAt = 0;  // Unix milliseconds
    int PeriodHours = 0;
    std::string Headline;
    std::string RiskPosture;  // "low", "moderate", "elevated", "high"
    std::vector<std::string> Highlights;
    std::vector<DigestAction> Recommendations;
    std::string Provider;
};

// {"generated_at", "period_hours", "headline", "risk_posture", "highlights",
//  "recommendations": [{"title", "description", "action"?, "domain"?}], "provider"}
base::OrderedJson toJson(const SecurityDigest& d);

// The model's digest object: "headline", "risk_posture", "highlights",
// "recommendations" and "provider" are read (absent or null: empty; another
// type: the error); the rest is the analyst's to fill.
Result<SecurityDigest> parseDigest(std::string_view text);

}  // namespace wardlet::ai
