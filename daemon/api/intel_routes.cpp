// Threat findings and the threat engine's settings; the AI analyst's provider
// test, explanations and digest.
#include <algorithm>
#include <chrono>
#include <limits>
#include <stop_token>

#include "ai/analyst.hpp"
#include "api/answer.hpp"
#include "api/body.hpp"
#include "api/params.hpp"
#include "api/server.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "dns/cache.hpp"
#include "intel/engine.hpp"
#include "store/store.hpp"

namespace wardlet::api {
namespace {

// Shared by the three AI handlers, which answer 503 with this text when the server was built
// without an analyst.
constexpr const char* kNoAnalyst = "AI analyst not initialized";

// "hours" (default 24; above max also 24) hours before now.
int windowHours(std::string_view query, std::int64_t max) {
    const auto h = IntParam(query, "hours", 24);
    // An hours value above max falls back to the default instead of being cut to max: with max
    // 720, 721 gives 24 while 720 stays 720. The comparison runs on the 64-bit value, so a huge
    // number is replaced before the narrowing cast could truncate it.
    return static_cast<int>(h > max ? 24 : h);
}

// The store's Summary and Top calls take their start as this number, whereas ThreatSummaryStats
// takes the time point itself.
std::int64_t unixMs(base::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// An answer for an analyst's failure: "not configured" 428, else 502.
net::Response analystFailure(const Error& e) {
    return Fail(ai::IsNotConfigured(e) ? 428 : 502, e.message());
}

// The engine's half of a settings request. A field the body leaves out keeps the default below and
// is passed on like that; it is not filled in from the current settings. The thresholds are 64
// bits wide so that clampInt can narrow them.
struct IntelFields {
    std::string mode;
    std::int64_t threshold = 0;
    std::int64_t autoBlockThreshold = 0;
    bool autoTriage = false;
};

// The request's object in the analyst's JSON form.
Result<ai::ProviderConfig> providerFrom(const base::Json& j) {
    // The value is written out as text and parsed again because providerConfigFromJson takes the
    // ordered JSON type, not the one request bodies are decoded into.
    auto o = base::parseOrderedJson(base::dumpJson(j));
    if (!o) return std::unexpected(o.error());
    return ai::providerConfigFromJson(*o);
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, so an oversized threshold stays
// large and does not turn negative.
int clampInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

// An unset filter means no restriction and is given to admins alone. Another caller gets a filter
// that is set even when its address list is empty, and that must match nothing; treating an empty
// list as unset would show a client the whole network's findings.
Result<store::ClientFilter> Server::callerAddresses(const Call& c) {
    if (c.who.admin) return store::ClientFilter{};
    auto ips = c_.Store.ClientIPList(c.who.client);
    if (!ips) return std::unexpected(ips.error());
    return store::ClientFilter{std::move(*ips)};
}

net::Response Server::intelSummary(const Call& c) {
    auto clients = callerAddresses(c);
    if (!clients) return Fail(500, clients.error().message());
    const auto start = c_.Clock.Now() - std::chrono::hours(windowHours(c.req.query, 720));
    store::ThreatSummary s;
    if (auto st = c_.Store.ThreatSummaryStats(start, *clients, s); !st) return Fail(500, st.error().message());
    auto j = store::toJson(s);
    // The engine and the analyst are both optional, so their absence is reported as a mode and a
    // provider name and the answer keeps the same keys.
    j["mode"] = c_.Intel ? c_.Intel->Config().Mode : std::string(intel::mode::kOff);
    j["ai_provider"] = c_.AI ? c_.AI->Config().Provider : std::string("disabled");
    return WriteJSON(j);
}

net::Response Server::intelEvents(const Call& c) {
    auto clients = callerAddresses(c);
    if (!clients) return Fail(500, clients.error().message());
    // Only the upper end is capped here. The value divides kMaxOffset below, so it must not be
    // zero; IntParam already turns limit=0 into the default 50.
    const int limit = static_cast<int>(std::min<std::int64_t>(IntParam(c.req.query, "limit", 50), 200));
    const std::int64_t page = IntParam(c.req.query, "page", 1);
    // A page far past the end reads nothing rather than overflowing.
    constexpr std::int64_t kMaxOffset = std::numeric_limits<int>::max();
    // Dividing first keeps the product within int. With limit 200 the quotient is 10737418, so
    // page 3 gives offset 400 and page 10737419 still fits at 2147483600, while later pages get
    // kMaxOffset.
    const std::int64_t offset = page - 1 > kMaxOffset / limit ? kMaxOffset : (page - 1) * limit;
    // The search is lower-cased as well as trimmed, so TWO finds two.example; kind and status are
    // only trimmed.
    const std::string search = base::toLower(base::trim(QueryValue(c.req.query, "search")));
    auto p = c_.Store.ListThreatEvents(base::trim(QueryValue(c.req.query, "kind")),
                                       base::trim(QueryValue(c.req.query, "status")), search, *clients, limit,
                                       static_cast<int>(offset));
    if (!p) return Fail(500, p.error().message());
    base::OrderedJson rows = base::OrderedJson::array();
    for (const auto& e : p->Events) rows.push_back(store::toJson(e));
    base::OrderedJson out;
    out["rows"] = std::move(rows);
    out["total"] = p->Total;
    out["page"] = page;
    out["limit"] = limit;
    return WriteJSON(out);
}

// The id, the action, the event's existence and the caller's right to it are checked in that order
// before the first write, so a 400, 403 or 404 from these checks leaves rules and event as they
// were.
net::Response Server::intelAction(const Call& c) {
    auto id = PathID(c.id);
    if (!id) return Fail(400, id.error().message());
    std::string action;
    if (auto st = ReadBody(c.req.body, [&](BodyFields& f) { f.Text("action", action); }); !st)
        return Fail(400, st.error().message());
    action = base::toLower(base::trim(action));
    if (action != "block" && action != "allow" && action != "dismiss")
        return Fail(400, "action must be block, allow, or dismiss");
    auto ev = c_.Store.ThreatEventByID(*id);
    if (!ev) return Fail(500, ev.error().message());
    // The outer result is a store failure (500); an empty value inside a good result means no such
    // event (404).
    if (!*ev) return Fail(404, "threat event not found");
    if (!c.who.admin) {
        // Events record an address, not a client id, so ownership is decided by the addresses
        // bound to the client now. Once an address is unbound, its older events can no longer be
        // acted on by that client.
        auto mine = c_.Store.ClientIPList(c.who.client);
        if (!mine) return Fail(500, mine.error().message());
        if (std::ranges::find(*mine, (*ev)->Client) == mine->end())
            return Fail(403, "cannot act on another client's threat event");
    }
    Status recorded;
    if (action == "dismiss") {
        // Dismissing touches only the event: no rule is written and nothing is rebuilt.
        recorded = c_.Store.UpdateThreatEventAction(*id, "dismissed", "dismissed");
    } else {
        const bool block = action == "block";
        // A client's rule is limited to its own id. An admin's rule is global and goes in with an
        // empty list.
        std::vector<std::string> only;
        if (!c.who.admin) only.push_back(c.who.client);
        if (auto r = c_.Store.UpsertRule((*ev)->Domain, block ? "deny" : "allow", c.who.admin, only); !r)
            return Fail(500, r.error().message());
        // Comes after the rule is stored, so the rebuild can pick it up. The domain's cached
        // answers are dropped as well, since one made under the old rules could otherwise outlive
        // the change.
        rebuild(false);
        c_.Cache.Delete((*ev)->Domain, 0, true);  // every record type, with the subdomains
        recorded = c_.Store.UpdateThreatEventAction(*id, block ? "blocked" : "allowed", "resolved");
    }
    if (!recorded) return Fail(500, recorded.error().message());
    // Read again so the answer carries the action and status as stored. The event may have gone in
    // the meantime, hence the second 404.
    auto after = c_.Store.ThreatEventByID(*id);
    if (!after) return Fail(500, after.error().message());
    if (!*after) return Fail(404, "threat event not found");
    return WriteJSON(store::toJson(**after));
}

net::Response Server::intelConfigAnswer() {
    // These blank values stand when there is no engine, so mode is "" here while the summary says
    // "off" for the same state.
    intel::Config engine{.Mode = "", .Threshold = 0, .AutoBlockThreshold = 0, .AutoTriage = false};
    if (c_.Intel) engine = c_.Intel->Config();
    ai::PublicProviderConfig pub{};
    // The public form replaces the API key with a has_api_key flag, so the key itself is not sent
    // back.
    if (c_.AI) pub = ai::Public(c_.AI->Config());
    base::OrderedJson out;
    out["intel"] = intel::toJson(engine);
    out["ai"] = ai::toJson(pub);
    return WriteJSON(out);
}

net::Response Server::getIntelConfig(const Call&) { return intelConfigAnswer(); }

// Works in two phases: both halves are parsed and checked into optionals, and only then is either
// applied. An absent or null "intel" or "ai" leaves its optional empty and that half untouched.
net::Response Server::setIntelConfig(const Call& c) {
    auto j = DecodeObject(c.req.body);
    if (!j) return Fail(400, j.error().message());
    bool clearKey = false;
    std::optional<IntelFields> engine;
    std::optional<ai::ProviderConfig> provider;
    {
        BodyFields top(*j);
        top.Bool("clear_api_key", clearKey);
        if (auto st = top.Done(); !st) return Fail(400, st.error().message());
    }
    if (auto it = j->find("intel"); it != j->end() && !it->is_null()) {
        if (!it->is_object()) return Fail(400, "\"intel\" must be an object");
        IntelFields v;
        BodyFields f(*it);
        f.Text("mode", v.mode).Int("threshold", v.threshold).Int("auto_block_threshold", v.autoBlockThreshold)
            .Bool("auto_triage", v.autoTriage);
        if (auto st = f.Done(); !st) return Fail(400, st.error().message());
        engine = std::move(v);
    }
    if (auto it = j->find("ai"); it != j->end() && !it->is_null()) {
        auto p = providerFrom(*it);
        if (!p) return Fail(400, p.error().message());
        // Checked before anything changes, so a refused provider leaves the
        // engine's settings as they were too.
        if (auto ok = ai::NormalizeConfig(p->Provider, p->BaseURL, p->Model, p->APIKey); !ok)
            return Fail(400, ok.error().message());
        provider = std::move(*p);
    }
    // The provider goes first because SetConfig can still refuse it, and that return comes before
    // the engine is touched.
    if (provider && c_.AI) {
        if (auto r = c_.AI->SetConfig(*provider, clearKey); !r) return Fail(400, r.error().message());
    }
    if (engine && c_.Intel) {
        if (auto st = c_.Intel->SetConfig(engine->mode, clampInt(engine->threshold), clampInt(engine->autoBlockThreshold),
                                          engine->autoTriage);
            !st)
            return Fail(500, st.error().message());
    }
    // Built from the live settings, not the request, so the caller sees values the engine
    // adjusted.
    return intelConfigAnswer();
}

void Server::testProvider(const Call& c, net::Responder& out) {
    if (!c_.AI) return out.Respond(Fail(503, kNoAnalyst));
    // Left empty, it makes the test use the stored settings. That is the case for a missing or
    // unreadable body and for one whose provider is blank.
    std::optional<ai::ProviderConfig> settings;
    if (auto j = DecodeObject(c.req.body); j) {
        auto p = providerFrom(*j);
        if (p && !base::trim(p->Provider).empty()) settings = std::move(*p);
    }
    // The work runs on another thread after this handler has returned, so it captures by value and
    // uses nothing from the call.
    later(out, [analyst = c_.AI, settings = std::move(settings)](const base::Context& ctx) {
        auto reply = analyst->TestConnection(ctx, settings);
        if (!reply) return Fail(502, reply.error().message());
        return WriteJSON(base::Json{{"ok", true}, {"reply", *reply}});
    });
}

void Server::explain(const Call& c, net::Responder& out) {
    if (!c_.AI) return out.Respond(Fail(503, kNoAnalyst));
    std::string domain, qtype;
    bool refresh = false;
    if (auto st = ReadBody(c.req.body, [&](BodyFields& f) { f.Text("domain", domain).Text("qtype", qtype).Bool("refresh", refresh); });
        !st)
        return out.Respond(Fail(400, st.error().message()));
    if (qtype.empty()) qtype.push_back('A');  // not = "A": GCC 12 -O2 warns falsely (-Wrestrict)
    later(out, [analyst = c_.AI, domain = std::move(domain), qtype = std::move(qtype), refresh](const base::Context& ctx) {
        // The 400 below depends on how the analyst words its error. If that prefix changes there,
        // a bad query type would be answered 502.
        auto e = analyst->ExplainDomain(ctx, domain, qtype, refresh);
        if (e) return WriteJSON(ai::toJson(*e));
        // The caller's mistake, not the provider's.
        if (e.error().message().starts_with("unknown query type ")) return Fail(400, e.error().message());
        return analystFailure(e.error());
    });
}

void Server::digest(const Call& c, net::Responder& out) {
    if (!c_.AI) return out.Respond(Fail(503, kNoAnalyst));
    const int hours = windowHours(c.req.query, 168);
    const auto start = c_.Clock.Now() - std::chrono::hours(hours);
    // The one read the digest cannot do without; its failure ends the request with 500.
    auto sum = c_.Store.Summary(unixMs(start));
    if (!sum) return out.Respond(Fail(500, sum.error().message()));
    ai::DigestInput in;
    in.PeriodHours = hours;
    in.TotalQueries = sum->Total;
    in.BlockedQueries = sum->Blocked;
    in.UniqueDomains = sum->UniqueDomains;
    // The rest is context for the model: a failed read contributes nothing.
    if (auto top = c_.Store.Top(unixMs(start), "blocked", 10)) {
        for (auto& d : *top) in.TopBlocked.push_back(std::move(d.Domain));
    }
    store::ThreatSummary threats;
    if (c_.Store.ThreatSummaryStats(start, std::nullopt, threats)) {
        in.OpenThreats = threats.Open;
        in.AutoBlocked = threats.AutoBlocked;
        in.ThreatsByKind = std::move(threats.ByKind);
    }
    // Unlike the counts above, these 15 events are not tied to the window and may be older than
    // the period asked for.
    if (auto recent = c_.Store.ListThreatEvents("", "", "", std::nullopt, 15, 0))
        in.RecentThreats = std::move(recent->Events);
    // Mutable so that the gathered input can be moved into the analyst; the work runs once.
    later(out, [analyst = c_.AI, in = std::move(in)](const base::Context& ctx) mutable {
        auto d = analyst->GenerateDigest(ctx, std::move(in));
        if (!d) return analystFailure(d.error());
        return WriteJSON(ai::toJson(*d));
    });
}

// Takes over the responder and queues the work, so the calling handler must not answer after this.
// The response is sent from the worker when the work returns, even if it was cancelled.
void Server::later(net::Responder& out, std::function<net::Response(const base::Context&)> work) {
    // Shared because two places may need it: the queued job, and the 503 below when the job was
    // not accepted.
    auto held = std::make_shared<net::Responder>(std::move(out));
    // The provider call ends early when the server stops or the caller hangs up.
    const bool queued = aiCalls_ && aiCalls_->Post([held, work = std::move(work), stopping = aiStop_.get_token(),
                                                    gone = held->PeerGone()] {
        // A context carries one stop token, so this source joins the two reasons to stop. A
        // callback registered on a token that has already stopped runs at once, so a job that
        // waited in the queue past a hang-up starts out cancelled. The source is declared before
        // the callbacks and so outlives them, which they need because they refer to it.
        std::stop_source call;
        auto end = [&call] { call.request_stop(); };
        std::stop_callback onStop(stopping, end);
        std::stop_callback onGone(gone, end);
        held->Respond(work(base::Context{call.get_token()}));
    });
    if (!queued) held->Respond(Fail(503, "AI analyst busy, try again later"));
}

}  // namespace wardlet::api
