// The statistics of the query log, the log's pages, health, readiness, the
// discovery record and the caller's description.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "api/answer.hpp"
#include "api/health.hpp"
#include "api/params.hpp"
#include "api/query_scope.hpp"
#include "api/replica.hpp"
#include "api/server.hpp"
#include "base/json_text.hpp"
#include "base/strings.hpp"
#include "base/version.hpp"
#include "blocklist/matcher.hpp"
#include "store/store.hpp"

namespace wardlet::api {
namespace {

// Turns an answer composed elsewhere into a response. The body goes out exactly as given, so it
// must already be complete JSON text.
net::Response fromAnswer(const JsonAnswer& a) {
    net::Response r{.status = a.status};
    r.headers.Set("Content-Type", "application/json");
    r.body = a.body;
    return r;
}

// The unqualified toJson is chosen by the row type, so a new kind of row needs its own overload.
// Starting from array() makes an empty result "[]" and not null.
template <class T>
base::OrderedJson array(const std::vector<T>& rows) {
    auto out = base::OrderedJson::array();
    for (const auto& r : rows) out.push_back(toJson(r));
    return out;
}

// A default time point stands for no deadline and becomes 0. Otherwise the result is whole
// milliseconds since the epoch, with any finer part cut off.
std::int64_t untilMs(blocklist::Matcher& m) {
    auto until = m.Until();
    if (until == blocklist::TimePoint{}) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(until.time_since_epoch()).count();
}

}  // namespace

// Looks only at whether a syncer is configured and never asks the store. This probe is answered on
// the I/O thread, so it must stay free of anything that can block.
net::Response Server::healthz(const Call&) { return fromAnswer(HealthAnswer(c_.Syncer != nullptr)); }

// A hook that is not set counts as true and is not called. The store check is handed over as a
// function, so the ping happens only if ReadyAnswer asks for it; it captures this and is used
// within this call.
net::Response Server::readyz(const Call&) {
    Readiness r{.ready = c_.Ready ? c_.Ready() : true,
                .storeAnswers = [this] { return static_cast<bool>(c_.Store.Ping()); },
                .logWriting = c_.LogWriting ? c_.LogWriting() : true};
    // Replica details are filled in only when there is a syncer. A default LastSync becomes an
    // empty optional, so "not synced yet" is not reported as a date at the epoch.
    if (c_.Syncer) {
        auto s = c_.Syncer->Status();
        r.replica = ReplicaSync{.primaryURL = s.PrimaryURL,
                                .revision = s.Revision,
                                .lastSync = s.LastSync == base::TimePoint{} ? std::nullopt
                                                                            : std::optional(s.LastSync),
                                .lastError = s.LastError};
    }
    return fromAnswer(ReadyAnswer(r));
}

// Needs no token, so a caller can learn from auth_required whether it has to get one.
net::Response Server::discovery(const Call&) {
    base::Json j = {{"id", c_.ID},
                    {"name", c_.Name},
                    {"version", base::kVersion},
                    {"mode", effectiveMode()},
                    {"dns_port", c_.DNSPort},
                    {"auth_required", auth_.HasToken()},
                    {"enroll", enrollMode()}};
    // Without a DoH port both fields are left out, so a reader should test for the key and not for
    // zero.
    if (c_.DoHPort > 0) {
        j["doh_port"] = c_.DoHPort;
        j["doh_path"] = "/dns-query";
    }
    return WriteJSON(j);
}

// The admin flag is tested first; anyone else is described as a client, so who.client must hold an
// id by then.
net::Response Server::me(const Call& c) {
    if (c.who.admin) return WriteJSON(base::Json{{"role", "admin"}, {"mode", effectiveMode()}});
    return WriteJSON(base::Json{{"role", "client"},
                                {"mode", effectiveMode()},
                                {"client", {{"id", c.who.client}, {"name", c_.Store.ClientName(c.who.client)}}}});
}

net::Response Server::summary(const Call& c) {
    auto s = c_.Store.Summary(SinceMs(c.req.query, c_.Clock));
    if (!s) return Fail(500, s.error().message());
    // The zero test keeps an empty window from giving NaN, and the casts keep the division from
    // being done on integers: 1 blocked of 8 gives 12.5, not 0.
    double pct = s->Total == 0 ? 0.0 : double(s->Blocked) * 100.0 / double(s->Total);
    // The counts belong to the requested window. The blocklist size, the switch and the deadline
    // come from the matcher and describe the present, whatever the hours.
    return WriteJSON(base::Json{{"total", s->Total},
                                {"blocked", s->Blocked},
                                {"cached", s->Cached},
                                {"unique_domains", s->UniqueDomains},
                                {"percent_blocked", pct},
                                {"blocklist_size", c_.Matcher.Size()},
                                {"enabled", c_.Matcher.Enabled()},
                                {"until", untilMs(c_.Matcher)}});
}

net::Response Server::top(const Call& c) {
    std::string status = QueryValue(c.req.query, "status");
    // An explicit status wins. Without one, blocked=1 selects the blocked names, and any other
    // value or none selects the allowed ones.
    if (status.empty()) status = QueryValue(c.req.query, "blocked") == "1" ? "blocked" : "allowed";
    const auto limit = IntParam(c.req.query, "limit", 10);
    // The limit is lowered to the largest int before the cast, so 3000000000 becomes 2147483647
    // and does not wrap negative.
    auto rows = c_.Store.Top(SinceMs(c.req.query, c_.Clock), status,
                             static_cast<int>(std::min<std::int64_t>(limit, std::numeric_limits<int>::max())));
    if (!rows) return Fail(500, rows.error().message());
    return WriteJSON(array(*rows));
}

net::Response Server::timeline(const Call& c) {
    const auto hours = IntParam(c.req.query, "hours", 24);
    // Here the hours only choose the width; the start of the window comes from SinceMs on the same
    // query. A window of 24 hours makes about 144 ten-minute steps, one of 25 hours about 25
    // hourly ones.
    const auto width = hours <= 24 ? std::chrono::milliseconds(std::chrono::minutes(10))
                                   : std::chrono::milliseconds(std::chrono::hours(1));
    auto rows = c_.Store.Timeline(SinceMs(c.req.query, c_.Clock), width);
    if (!rows) return Fail(500, rows.error().message());
    return WriteJSON(array(*rows));
}

net::Response Server::queries(const Call& c) {
    const int limit = static_cast<int>(std::min<std::int64_t>(IntParam(c.req.query, "limit", 100), 100));
    // Stays 64 bits wide because it is echoed in the answer as asked, even when the offset is held
    // back.
    const std::int64_t page = IntParam(c.req.query, "page", 1);
    // A far page saturates rather than wrapping into a negative offset.
    const std::int64_t offset64 =
        page - 1 > std::numeric_limits<int>::max() / limit ? std::numeric_limits<int>::max() : (page - 1) * limit;
    // With limit 100 the bound is 2147483647 / 100 = 21474836. Page 21474837 still gives the exact
    // offset 2147483600; the next page gets the largest int.
    const int offset = static_cast<int>(std::min<std::int64_t>(offset64, std::numeric_limits<int>::max()));
    const std::string search(base::trim(QueryValue(c.req.query, "search")));
    std::optional<bool> blocked;
    // Three states: "1" keeps blocked queries, "0" the others, and anything else leaves the filter
    // off.
    if (auto b = QueryValue(c.req.query, "blocked"); b == "1") blocked = true;
    else if (b == "0") blocked = false;
    // This has three outcomes: a ready error response, an empty optional for all clients, or the
    // id of the one client to show.
    auto scope = QueryScope(c.who, c.req.query);
    if (!scope) return std::move(scope.error());
    std::vector<std::string> ips;
    if (*scope) {
        auto list = c_.Store.ClientIPList(**scope);
        if (!list) return Fail(500, list.error().message());
        ips = std::move(*list);
    }
    // Whether the page is limited to a client is passed apart from the addresses. A client with no
    // known address has an empty list, and that must not be read as all clients.
    auto p = c_.Store.Page(scope->has_value(), ips, search, blocked, limit, offset);
    if (!p) return Fail(500, p.error().message());
    // Keys in byte order; the rows keep their record order. Written as text:
    // a document of a hundred records cost more than reading them.
    std::string out = "{\"capped\":";
    base::appendJsonBool(out, p->Capped);
    out += ",\"limit\":";
    base::appendJsonNumber(out, std::int64_t{limit});
    out += ",\"page\":";
    base::appendJsonNumber(out, page);
    out += ",\"rows\":[";
    // The comma goes before each row but the first, so an empty page still closes as "[]".
    for (std::size_t i = 0; i < p->Rows.size(); ++i) {
        if (i > 0) out += ',';
        model::appendJson(out, p->Rows[i]);
    }
    out += "],\"total\":";
    base::appendJsonNumber(out, p->Total);
    out += '}';
    return WriteJSONText(std::move(out));
}

// A search scans the log: searches run one at a time on their own thread, so
// however many there are they never hold the HTTP workers that answer the
// rest. One whose caller has left by its turn is skipped.
void Server::queryPage(const Call& c, net::Responder& out) {
    // Trims as queries() does, so a search of blanks counts as none and is answered here at once.
    if (base::trim(QueryValue(c.req.query, "search")).empty()) return out.Respond(queries(c));
    // The responder moves into shared ownership because either the queued job or the refusal below
    // will need it. From here on only held may answer; out has been moved from.
    auto held = std::make_shared<net::Responder>(std::move(out));
    // The job may run after this call has returned, so it takes copies of the request, path and
    // caller and builds a new Call from them. Capturing c by reference would leave it dangling.
    const bool queued =
        searches_ && searches_->Post([this, held, gone = held->PeerGone(), req = c.req, path = std::string(c.path),
                                      who = c.who, id = c.id] {
            if (!gone.stop_requested()) held->Respond(queries(Call{req, path, who, id}));
        });
    // Reached when there is no search thread or it refuses the job. The job has not run then, so
    // this is the only answer sent.
    if (!queued) held->Respond(Fail(503, "too many searches, try again later"));
}

net::Response Server::clientStats(const Call& c) {
    // A limit above 200 is lowered without an error, and 50 applies when none is given.
    const int limit = static_cast<int>(std::min<std::int64_t>(IntParam(c.req.query, "limit", 50), 200));
    auto rows = c_.Store.ClientStats(SinceMs(c.req.query, c_.Clock), limit);
    if (!rows) return Fail(500, rows.error().message());
    return WriteJSON(array(*rows));
}

}  // namespace wardlet::api
