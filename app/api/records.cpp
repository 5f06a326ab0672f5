/*
 * Ties each record to its JSON keys and converts between bytes and JSON. JsonRecord<T>::from()
 * calls the matching read() with a fresh record; the overloads return nothing, because a failure
 * stays in the JsonFields, where from() looks for it afterwards. parseBody() supplies the JSON for
 * decode(), and encodeServers() writes the same keys that the KnownServer overload reads.
 */
#include "api/records.hpp"

#include <string_view>

namespace wardlet::app::api {

void read(JsonFields& f, KnownServer& r) { f.text("id", r.id).text("name", r.name).text("api", r.api); }

void read(JsonFields& f, DiscoveryInfo& r) {
    // A missing id or enroll reads as empty, while a missing name fails the whole record.
    f.optionalText("id", r.id)
        .text("name", r.name)
        .integer("dns_port", r.dns_port)
        .boolean("auth_required", r.auth_required)
        .optionalText("enroll", r.enroll);
}

void read(JsonFields& f, BlockingState& r) { f.boolean("enabled", r.enabled).integer("until", r.until); }

void read(JsonFields& f, RuleItem& r) {
    f.integer("id", r.id).text("domain", r.domain).text("kind", r.kind).boolean("global", r.global);
}

void read(JsonFields& f, SummaryStats& r) {
    f.integer("total", r.total)
        .integer("blocked", r.blocked)
        .integer("cached", r.cached)
        .integer("unique_domains", r.unique_domains)
        .number("percent_blocked", r.percent_blocked)
        .integer("blocklist_size", r.blocklist_size);
}

void read(JsonFields& f, RecentQuery& r) {
    f.text("time", r.time)
        .text("domain", r.domain)
        .text("qtype", r.qtype)
        .boolean("blocked", r.blocked)
        .boolean("cached", r.cached)
        .number("ms", r.ms);
}

void read(JsonFields& f, QueryPageResp& r) {
    // readList() returns nothing, so it stands outside the chain. If a row fails, the failure is
    // kept under "rows" and the read of "total" does nothing.
    readList(f, "rows", r.rows);
    f.integer("total", r.total);
}

void read(JsonFields& f, NetStatus& r) {
    f.boolean("pf", r.pf)
        .boolean("pf_active", r.pf_active)
        .integer("pf_port", r.pf_port)
        .boolean("sysdns", r.sysdns)
        .optionalText("remote_dns", r.remote_dns);
}

// The texts are all required here, so a status without an error still has to send "error" as an
// empty string, not null.
void read(JsonFields& f, HelperStatus& r) {
    f.text("api", r.api)
        .text("name", r.name)
        .text("remote", r.remote)
        .boolean("enabled", r.enabled)
        .boolean("up", r.up)
        .boolean("using_fallback", r.using_fallback)
        .boolean("listening", r.listening)
        .text("error", r.error)
        .text("mode", r.mode)
        .text("method", r.method);
}

void read(JsonFields& f, PFRuleItem& r) { f.text("anchor", r.anchor).text("rule", r.rule); }

void read(JsonFields& f, PFConflict& r) {
    f.boolean("conflict", r.conflict).boolean("editable", r.editable);
    readList(f, "rules", r.rules);
    f.integer("port", r.port);
}

Result<base::Json> parseBody(const QByteArray& body) {
    // The view copies nothing and carries the length, so a zero byte in the body does not end the
    // text early.
    return base::parseJson(std::string_view(body.constData(), std::size_t(body.size())));
}

QByteArray encodeServers(const QList<KnownServer>& servers) {
    // Made an array from the start, so that an empty list is written as [] and not as null.
    auto arr = base::Json::array();
    for (const auto& s : servers)
        arr.push_back({{"id", s.id.toStdString()}, {"name", s.name.toStdString()}, {"api", s.api.toStdString()}});
    return QByteArray::fromStdString(base::dumpJson(arr));
}

}  // namespace wardlet::app::api
