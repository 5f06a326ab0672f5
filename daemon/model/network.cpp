/*
 * Turns the network status and change requests into JSON and reads requests back. Absent settings
 * are kept apart from false or empty ones, by readOptional on the way in and by a null or a
 * missing key on the way out.
 */
#include "model/network.hpp"

namespace wardlet::model {
namespace {

// T is bool or std::string; any type but bool is checked as a string. out is left untouched on
// absence, null or an error.
template <class T>
Status readOptional(const base::Json& j, const char* key, std::optional<T>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    bool ok = std::is_same_v<T, bool> ? it->is_boolean() : it->is_string();
    if (!ok)
        return fail(std::string("network request: \"") + key + "\" must be " +
                    (std::is_same_v<T, bool> ? "a boolean" : "a string"));
    out = it->template get<T>();
    return {};
}

template <class T>
base::OrderedJson orNull(const std::optional<T>& v) {
    return v ? base::OrderedJson(*v) : base::OrderedJson(nullptr);
}

}  // namespace

base::OrderedJson toJson(const NetStatus& s) {
    base::OrderedJson j;
    j["pf_port"] = s.PFPort;
    j["pf"] = s.PF;
    j["pf_active"] = s.PFActive;
    j["sysdns"] = s.SysDNS;
    if (!s.RemoteDNS.empty()) j["remote_dns"] = s.RemoteDNS;
    return j;
}

base::OrderedJson toJson(const NetworkReq& r) {
    base::OrderedJson j;
    j["pf"] = orNull(r.PF);
    j["sysdns"] = orNull(r.SysDNS);
    j["lan_if"] = orNull(r.LanIf);
    if (r.RemoteDNS) j["remote_dns"] = *r.RemoteDNS;
    return j;
}

Result<NetworkReq> networkReqFromJson(const base::Json& j) {
    if (!j.is_object()) return fail("network request: not a JSON object");
    NetworkReq r;
    // All four reads run, in the listed order, before the loop starts; the first error in that
    // order is returned.
    for (auto st : {readOptional(j, "pf", r.PF), readOptional(j, "sysdns", r.SysDNS),
                    readOptional(j, "lan_if", r.LanIf), readOptional(j, "remote_dns", r.RemoteDNS)})
        if (!st) return std::unexpected(st.error());
    return r;
}

}  // namespace wardlet::model
