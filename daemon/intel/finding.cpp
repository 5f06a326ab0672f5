/*
 * Turns a finding into JSON.
 */
#include "intel/finding.hpp"

namespace wardlet::intel {

base::OrderedJson toJson(const Finding& f) {
    base::OrderedJson j;
    j["domain"] = f.Domain;
    j["apex"] = f.Apex;
    if (!f.Client.empty()) j["client"] = f.Client;
    j["kind"] = f.Kind;
    j["score"] = f.Score;
    // Made an array first, so a finding without reasons still has an empty list.
    j["reasons"] = base::OrderedJson::array();
    for (const auto& r : f.Reasons) j["reasons"].push_back(r);
    return j;
}

}  // namespace wardlet::intel
