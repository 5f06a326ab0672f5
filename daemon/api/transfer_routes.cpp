// The replica's bundle and status, export and import, the upstream resolvers.
#include <ctime>

#include <fmt/format.h>

#include "api/answer.hpp"
#include "api/body.hpp"
#include "api/params.hpp"
#include "api/replica.hpp"
#include "api/server.hpp"
#include "base/strings.hpp"
#include "blocklist/manager.hpp"
#include "blocklist/rule.hpp"
#include "dns/cache.hpp"
#include "dns/handler.hpp"
#include "dns/upstream_address.hpp"
#include "store/store.hpp"

namespace wardlet::api {
namespace {

// Import calls this for the rules in a document: a rule that parses yields its pattern, and one
// that does not yields the parser's error.
Result<std::string> checkRule(std::string_view rule) {
    auto p = blocklist::ParseRule(rule);
    if (!p) return std::unexpected(p.error());
    return p->pattern;
}

}  // namespace

// Takes the admin or the sync token. The bundle's revision, in quotes, is the ETag, so a caller
// that already holds that revision gets a 304 with no body. The bundle is exported before the
// comparison, because the revision comes out of it: a 304 saves the encoding and the transfer, not
// the export.
net::Response Server::syncBundle(const Call& c) {
    if (!c.who.admin && !c.who.sync) return Fail(403, "admin or sync token required");
    auto b = c_.Store.ExportSyncBundle();
    if (!b) return Fail(500, b.error().message());
    net::Response r;
    r.headers.Set("ETag", "\"" + b->Revision + "\"");
    r.headers.Set("Cache-Control", "no-store");
    if (EtagMatches(c.req.headers.Get("If-None-Match"), b->Revision)) {
        r.status = 304;
        return r;
    }
    r.status = 200;
    r.headers.Set("Content-Type", "application/json");
    r.body = store::encodeSyncBundle(*b) + "\n";
    return r;
}

// Without a syncer this server reports itself as the primary. An export that fails then shows as
// an empty revision, not as an error status.
net::Response Server::syncStatus(const Call&) {
    if (c_.Syncer) return WriteJSON(toJson(c_.Syncer->Status()));
    auto b = c_.Store.ExportSyncBundle();
    return WriteJSON(base::Json{{"role", "primary"}, {"revision", b ? b->Revision : ""}});
}

net::Response Server::exportData(const Call& c) {
    bool lists = true, rules = true;
    // An include that is absent or blank means both parts. Once it names something, both flags
    // start at false and only the named parts are exported.
    if (std::string include(base::trim(QueryValue(c.req.query, "include"))); !include.empty()) {
        lists = rules = false;
        std::string_view rest = include;
        // "lists, rules" gives the pieces "lists" and "rules", as blanks around a piece are
        // trimmed. A trailing comma leaves an empty last piece, which is refused like an unknown
        // name.
        while (true) {
            auto comma = rest.find(',');
            auto piece = base::trim(rest.substr(0, comma));
            if (piece == "lists")
                lists = true;
            else if (piece == "rules")
                rules = true;
            else
                return Fail(400, "include may contain lists and rules");
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    auto doc = c_.Store.Export(lists, rules);
    if (!doc) return StoreFailure(doc.error());
    doc->Server = store::ExportServer{c_.ID, c_.Name};
    const std::time_t now = std::chrono::system_clock::to_time_t(c_.Clock.Now());
    std::tm local{};
    localtime_r(&now, &local);
    // The stamp takes 15 characters and its terminator, such as 20240131-235959, in local time.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    net::Response r{.status = 200};
    r.headers.Set("Content-Type", "application/json");
    r.headers.Set("Content-Disposition", fmt::format("attachment; filename=\"wardlet-export-{}.json\"", stamp));
    r.body = base::dumpJson(store::toJson(*doc), 2) + "\n";
    return r;
}

net::Response Server::importData(const Call& c) {
    // Nesting is bounded before the document is decoded.
    if (auto j = base::parseJson(c.req.body); !j) return Fail(400, "not valid JSON: " + j.error().message());
    auto doc = store::decodeExport(c.req.body);
    if (!doc) return Fail(400, "not valid JSON: " + doc.error().message());
    // A document without a format is let through; only a different one is refused. Likewise only a
    // version above the one known here is refused, not an older one.
    if (!doc->Format.empty() && doc->Format != store::ExportFormat) return Fail(400, "not a Wardlet export");
    if (doc->Version > store::ExportVersion)
        return Fail(400, fmt::format("export version {} is newer than this server understands ({})", doc->Version,
                                     store::ExportVersion));
    // Only the exact value "1" asks for a dry run; "true" imports for real.
    const bool dryRun = QueryValue(c.req.query, "dry_run") == "1";
    auto res = c_.Store.Import(dryRun, checkRule, *doc);
    if (!res) return StoreFailure(res.error());
    // A dry run stores nothing, so there is nothing for the manager to catch up with. The
    // catalogue sync gets a deadline of one minute from now.
    if (!dryRun) {
        c_.Mgr.SyncCatalog(base::Context{}.withTimeout(std::chrono::minutes(1)));
        changed();
    }
    return WriteJSON(store::toJson(*res));
}

// The get, set and reset routes share this answer. The running resolvers come first, then a saved
// list, then the configured defaults. The system servers are known only to the DNS engine, so
// without one that list is empty.
net::Response Server::currentUpstreams() {
    std::vector<std::string> ups;
    if (c_.DNS) {
        ups = c_.DNS->Resolvers().GetUpstreams();
    } else if (auto saved = c_.Store.Upstreams(); saved && saved->Saved) {
        ups = saved->List;
    } else {
        ups = c_.DefaultUpstreams;
    }
    base::OrderedJson j;
    j["upstreams"] = ups;
    j["system"] = c_.DNS ? c_.DNS->Resolvers().GetSystemDNS() : std::vector<std::string>{};
    j["defaults"] = c_.DefaultUpstreams;
    return WriteJSON(j);
}

net::Response Server::getUpstreams(const Call&) { return currentUpstreams(); }

net::Response Server::setUpstreams(const Call& c) {
    std::vector<std::string> list;
    if (auto st = ReadBody(c.req.body, [&](BodyFields& f) { f.Texts("upstreams", list); }); !st)
        return Fail(400, st.error().message());
    auto norm = dns::NormalizeUpstreams(list);
    if (!norm) return Fail(400, norm.error().message());
    // An empty list is accepted only when the DNS engine runs and has found system servers to fall
    // back on.
    if (norm->empty() && (!c_.DNS || c_.DNS->Resolvers().GetSystemDNS().empty()))
        return Fail(400, "at least one custom upstream DNS server is required when no system DNS servers are detected");
    // The store is written first: if that fails, the resolvers and the cache stay as they were.
    // The cache is flushed last, so that answers from the former upstreams do not outlive the
    // switch.
    if (auto st = c_.Store.SetUpstreams(*norm); !st) return Fail(500, st.error().message());
    if (c_.DNS) c_.DNS->Resolvers().SetUpstreams(*norm);
    c_.Cache.Flush();
    return currentUpstreams();
}

net::Response Server::resetUpstreams(const Call&) {
    if (auto st = c_.Store.DeleteSetting("upstreams"); !st) return Fail(500, st.error().message());
    // As in setUpstreams, the running resolvers change only after the store has accepted the
    // change, and the cache is emptied after them.
    if (c_.DNS) c_.DNS->Resolvers().SetUpstreams(c_.DefaultUpstreams);
    c_.Cache.Flush();
    return currentUpstreams();
}

}  // namespace wardlet::api
