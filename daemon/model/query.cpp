#include "model/query.hpp"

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

Result<Query> queryFromJson(const base::Json& j) {
    if (!j.is_object()) return fail("query: not a JSON object");
    Query q;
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
