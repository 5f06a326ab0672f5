/*
 * Turns the digest's structs into JSON and the model's answer back into a struct. anonymisedJson
 * builds what the model is given, with numbered labels in place of client addresses; parseDigest
 * reads the model's reply into a SecurityDigest, and toJson writes such a digest out. The
 * functions share no state: the labels last for one anonymisedJson call, so "client 1" of one
 * digest need not be "client 1" of the next.
 */
#include "ai/digest.hpp"

#include <fmt/format.h>

#include "store/json_fields.hpp"

namespace wardlet::ai {
namespace {

bool addressChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}

// text with every whole occurrence of addr (not inside a longer address) replaced by label.
std::string replaceAddress(std::string text, std::string_view addr, std::string_view label) {
    // An empty address is found at every position, so labels would land where no address stands.
    if (addr.empty()) return text;
    for (std::size_t at = text.find(addr); at != std::string::npos;) {
        std::size_t end = at + addr.size();
        bool whole = (at == 0 || !addressChar(text[at - 1])) && (end == text.size() || !addressChar(text[end]));
        if (!whole) {
            at = text.find(addr, at + 1);
            continue;
        }
        text.replace(at, addr.size(), label);
        // Going on behind the inserted label keeps the label's own text from being searched.
        at = text.find(addr, at + label.size());
    }
    return text;
}

}  // namespace

base::OrderedJson anonymisedJson(const DigestInput& in) {
    std::map<std::string, std::string> labels;
    auto labelOf = [&](const std::string& addr) -> const std::string& {
        // The size already counts the entry just added, so the first address becomes "client 1"; a
        // repeated one finds its old label. Map entries do not move on later insertions, which
        // keeps the returned reference valid.
        auto [it, added] = labels.try_emplace(addr);
        if (added) it->second = fmt::format("client {}", labels.size());
        return it->second;
    };
    base::OrderedJson threats = base::OrderedJson::array();
    // Taken by copy, because the reasons and the client are rewritten below and the input must
    // stay as it is.
    for (store::ThreatEvent e : in.RecentThreats) {
        if (!e.Client.empty()) {
            const std::string& label = labelOf(e.Client);
            // The reasons come first: the search needs the real address, which the next statement
            // overwrites.
            for (auto& r : e.Reasons) r = replaceAddress(std::move(r), e.Client, label);
            e.Client = label;
        }
        threats.push_back(store::toJson(e));
    }
    base::OrderedJson j;
    j["period_hours"] = in.PeriodHours;
    j["total_queries"] = in.TotalQueries;
    j["blocked_queries"] = in.BlockedQueries;
    j["unique_domains"] = in.UniqueDomains;
    j["open_threats"] = in.OpenThreats;
    j["auto_blocked"] = in.AutoBlocked;
    // Set before the loop so that an empty map gives {} and not a missing member.
    j["threats_by_kind"] = base::OrderedJson::object();
    for (const auto& [kind, n] : in.ThreatsByKind) j["threats_by_kind"][kind] = n;
    j["top_blocked"] = in.TopBlocked;
    j["recent_threats"] = std::move(threats);
    return j;
}

base::OrderedJson toJson(const SecurityDigest& d) {
    base::OrderedJson recs = base::OrderedJson::array();
    for (const auto& r : d.Recommendations) {
        base::OrderedJson one;
        one["title"] = r.Title;
        one["description"] = r.Description;
        if (!r.Action.empty()) one["action"] = r.Action;
        if (!r.Domain.empty()) one["domain"] = r.Domain;
        recs.push_back(std::move(one));
    }
    base::OrderedJson j;
    j["generated_at"] = d.GeneratedAt;
    j["period_hours"] = d.PeriodHours;
    j["headline"] = d.Headline;
    j["risk_posture"] = d.RiskPosture;
    j["highlights"] = d.Highlights;
    j["recommendations"] = std::move(recs);
    j["provider"] = d.Provider;
    return j;
}

Result<SecurityDigest> parseDigest(std::string_view text) {
    auto j = base::parseOrderedJson(text);
    if (!j) return fail(j.error());
    auto action = [](const base::OrderedJson& a) -> Result<DigestAction> {
        DigestAction out;
        // A null list item becomes an empty action instead of an error.
        if (a.is_null()) return out;
        return store::Fields(a, "recommendation")
            .Text("title", out.Title)
            .Text("description", out.Description)
            .Text("action", out.Action)
            .Text("domain", out.Domain)
            .Done(std::move(out));
    };
    SecurityDigest d;
    return store::Fields(*j, "digest")
        .Text("headline", d.Headline)
        .Text("risk_posture", d.RiskPosture)
        .Texts("highlights", d.Highlights)
        .Each("recommendations", d.Recommendations, action)
        .Text("provider", d.Provider)
        .Done(std::move(d));
}

}  // namespace wardlet::ai
