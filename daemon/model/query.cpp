/*
 * Writes a query record as JSON in two ways and reads it back. toJson builds a document, while
 * appendJson adds the same text straight to a string without building one; queryFromJson takes the
 * parsed form.
 */
#include "model/query.hpp"

#include "base/json_text.hpp"
#include "base/timefmt.hpp"

namespace wardlet::model {

base::OrderedJson toJson(const Query& q) {
    base::OrderedJson j;
    j["time"] = base::formatRFC3339Local(q.Time);
    j["domain"] = q.Domain;
    j["qtype"] = q.QType;
    j["client"] = q.Client;
    j["blocked"] = q.Blocked;
    j["cached"] = q.Cached;
    j["ms"] = q.Millis;
    if (!q.Upstream.empty()) j["upstream"] = q.Upstream;
    return j;
}

// Keys, their order and the rule for an empty upstream must be changed here and in toJson
// together, since both have to give the same text.
void appendJson(std::string& out, const Query& q) {
    // An RFC 3339 time holds nothing a JSON string escapes.
    out += "{\"time\":\"";
    base::appendRFC3339(out, q.Time, base::localOffsetSeconds(q.Time));
    out += "\",\"domain\":";
    base::appendJsonString(out, q.Domain);
    out += ",\"qtype\":";
    base::appendJsonString(out, q.QType);
    out += ",\"client\":";
    base::appendJsonString(out, q.Client);
    out += ",\"blocked\":";
    base::appendJsonBool(out, q.Blocked);
    out += ",\"cached\":";
    base::appendJsonBool(out, q.Cached);
    out += ",\"ms\":";
    base::appendJsonNumber(out, q.Millis);
    if (!q.Upstream.empty()) {
        out += ",\"upstream\":";
        base::appendJsonString(out, q.Upstream);
    }
    out += '}';
}

Result<Query> queryFromJson(const base::Json& j) {
    if (!j.is_object()) return fail("query: not a JSON object");
    Query q;
    // Only time is required: at() throws when it is missing, while value() falls back to a
    // default. A key that is present with the wrong type throws too, and the catch turns these
    // exceptions into an error result.
    try {
        auto time = base::parseRFC3339(j.at("time").get<std::string>());
        if (!time) return fail(Error::wrap("query", time.error()));
        q.Time = *time;
        q.Domain = j.value("domain", "");
        q.QType = j.value("qtype", "");
        q.Client = j.value("client", "");
        q.Blocked = j.value("blocked", false);
        q.Cached = j.value("cached", false);
        q.Millis = j.value("ms", 0.0);
        q.Upstream = j.value("upstream", "");
    } catch (const base::Json::exception& e) {
        return fail(std::string("query: ") + e.what());
    }
    return q;
}

}  // namespace wardlet::model
