/*
 * Maps a DomainExplanation to JSON and back under the same member names, so a name changed in
 * toJson must change in parseExplanation too, or the value is ignored on reading and the field
 * stays empty.
 */
#include "ai/explanation.hpp"

#include "store/json_fields.hpp"

namespace wardlet::ai {

// Empty members are written too, unlike the optional ones of a digest recommendation, so the keys
// are the same for each explanation.
base::OrderedJson toJson(const DomainExplanation& e) {
    base::OrderedJson j;
    j["domain"] = e.Domain;
    j["summary"] = e.Summary;
    j["vendor"] = e.Vendor;
    j["category"] = e.Category;
    j["risk_level"] = e.RiskLevel;
    j["breakage_risk"] = e.BreakageRisk;
    j["breakage_note"] = e.BreakageNote;
    j["recommended_action"] = e.RecommendedAction;
    j["confidence"] = e.Confidence;
    j["cached"] = e.Cached;
    j["provider"] = e.Provider;
    return j;
}

Result<DomainExplanation> parseExplanation(std::string_view text) {
    auto j = base::parseOrderedJson(text);
    if (!j) return fail(j.error());
    DomainExplanation e;
    return store::Fields(*j, "explanation")
        .Text("domain", e.Domain)
        .Text("summary", e.Summary)
        .Text("vendor", e.Vendor)
        .Text("category", e.Category)
        .Text("risk_level", e.RiskLevel)
        .Text("breakage_risk", e.BreakageRisk)
        .Text("breakage_note", e.BreakageNote)
        .Text("recommended_action", e.RecommendedAction)
        .Int("confidence", e.Confidence)
        .Bool("cached", e.Cached)
        .Text("provider", e.Provider)
        .Done(std::move(e));
}

}  // namespace wardlet::ai
