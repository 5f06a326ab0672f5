#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace wardlet::ai {

// The verdict on one domain.
struct DomainExplanation {
    std::string Domain;
    std::string Summary;
    std::string Vendor;
    std::string Category;
    std::string RiskLevel;          // "safe", "tracker", "suspicious", "malicious"
    std::string BreakageRisk;       // "low", "medium", "high"
    std::string BreakageNote;
    std::string RecommendedAction;  // "allow", "block", "monitor"
    int Confidence = 0;             // 0 to 100
    bool Cached = false;
    std::string Provider;
};

// {"domain", "summary", "vendor", "category", "risk_level", "breakage_risk",
//  "breakage_note", "recommended_action", "confidence", "cached", "provider"}
base::OrderedJson toJson(const DomainExplanation& e);

// The JSON object text in that form; absent and null members stay empty,
// unknown ones are ignored, a member of another type is the error. Nothing is
// normalised.
Result<DomainExplanation> parseExplanation(std::string_view text);

}  // namespace wardlet::ai
