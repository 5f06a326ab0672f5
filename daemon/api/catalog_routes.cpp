// The DNS answer cache and the content categories.
#include <algorithm>

#include "api/answer.hpp"
#include "api/body.hpp"
#include "api/params.hpp"
#include "api/server.hpp"
#include "base/strings.hpp"
#include "blocklist/manager.hpp"
#include "blocklist/matcher.hpp"
#include "dns/cache.hpp"
#include "dns/wire_types.hpp"
#include "store/store.hpp"

namespace wardlet::api {
namespace {

// Shared by the list and the update so that both answer with the same members. The descriptive
// ones and the sources come from the catalog's definition, the others from the caller's arguments.
base::OrderedJson categoryResponse(const blocklist::CategoryDef& d, bool enabled, bool global,
                                   const std::vector<std::string>& clients, std::int64_t count,
                                   std::int64_t updated, const std::string& error) {
    base::OrderedJson j;
    j["id"] = d.ID;
    j["name"] = d.Name;
    j["description"] = d.Description;
    j["group"] = d.Group;
    j["icon"] = d.Icon;
    j["enabled"] = enabled;
    j["global"] = global;
    j["clients"] = clients;
    j["count"] = count;
    j["updated"] = updated;
    j["error"] = error;
    j["sources"] = d.FeedURLs();
    return j;
}

// The type to delete; 0 (every type) only for empty text: the number 0 is no
// record type.
std::optional<std::uint16_t> recordType(std::string_view text) {
    if (text.empty()) return std::uint16_t{0};
    auto t = dns::wire::TypeFromText(text);  // a mnemonic in any case, or a number
    // A written "0" ends here as unknown, so it cannot be mistaken for the 0 that stands for every
    // type.
    if (!t || *t == 0) return std::nullopt;
    return t;
}

}  // namespace

net::Response Server::cacheInfo(const Call&) { return WriteJSON(base::Json{{"entries", c_.Cache.Len()}}); }

net::Response Server::flushCache(const Call&) {
    // Counted first, since the flush leaves nothing to count.
    const std::size_t n = c_.Cache.Len();
    c_.Cache.Flush();
    // The matcher holds decisions of its own, which flushing the answer cache alone would leave in
    // place.
    c_.Matcher.FlushDecisions();
    return WriteJSON(base::Json{{"removed", n}});
}

net::Response Server::deleteCache(const Call& c) {
    // " Example.COM. " becomes "example.com": blanks and case go here, and one closing dot on the
    // next line.
    std::string domain = base::toLower(base::trim(QueryValue(c.req.query, "domain")));
    if (domain.ends_with('.')) domain.pop_back();
    if (domain.empty() || domain.find_first_of(" /|") != std::string::npos)
        return Fail(400, "give the host in ?domain=example.com");
    // A missing parameter reads as empty text and so selects every type. The test below asks
    // whether there is a value at all, so a type of 0 passes it.
    auto type = recordType(base::trim(QueryValue(c.req.query, "type")));
    if (!type) return Fail(400, "unknown record type");
    // Only the exact text "1" turns this on; "true" does not.
    const bool subdomains = QueryValue(c.req.query, "subdomains") == "1";
    return WriteJSON(base::Json{{"removed", c_.Cache.Delete(domain, *type, subdomains)}});
}

// The catalog drives the list and the stored states only add to it. A category without a state is
// still shown, as disabled with zero counts, while a state whose category has left the catalog
// does not appear.
net::Response Server::listCategories(const Call&) {
    auto states = c_.Store.CategoryStates();
    if (!states) return Fail(500, states.error().message());
    auto catalog = c_.Mgr.GetCatalog();
    const bool standalone = effectiveMode() == "standalone";
    auto out = base::OrderedJson::array();
    for (const auto& d : catalog->Categories()) {
        auto it = states->find(d.ID);
        if (it == states->end()) {
            out.push_back(categoryResponse(d, false, standalone, {}, 0, 0, ""));
            continue;
        }
        const auto& s = it->second;
        // In standalone mode the answer shows every category as global without clients, whatever
        // scope is stored.
        out.push_back(categoryResponse(d, s.Enabled, standalone || s.Global,
                                       standalone ? std::vector<std::string>{} : s.Clients, s.Count, s.Updated,
                                       s.Error));
    }
    return WriteJSON(out);
}

// Changes one category by laying the given fields over its stored state. Unknown ids, bad bodies
// and a failed read of the states all return before anything is written.
net::Response Server::setCategory(const Call& c) {
    auto catalog = c_.Mgr.GetCatalog();
    // def points to the definition reached through catalog, which therefore stays in scope until
    // the answer is built.
    const blocklist::CategoryDef* def = catalog->Get(c.id);
    if (!def) return Fail(404, "unknown category");
    // Optionals keep "not given" apart from false or an empty list, so a body with only "enabled"
    // leaves a stored scope as it is outside standalone mode.
    std::optional<bool> enabledIn, globalIn;
    std::optional<std::vector<std::string>> clientsIn;
    if (auto st = ReadBody(c.req.body,
                           [&](BodyFields& f) { f.Bool("enabled", enabledIn).Bool("global", globalIn).Texts("clients", clientsIn); });
        !st)
        return Fail(400, st.error().message());
    auto states = c_.Store.CategoryStates();
    if (!states) return Fail(500, states.error().message());
    auto it = states->find(c.id);
    const bool had = it != states->end();
    // A category without a stored state starts off and global, so sending {"enabled":true} alone
    // turns it on for everyone.
    bool enabled = had ? it->second.Enabled : false;
    bool global = had ? it->second.Global : true;
    std::vector<std::string> clients = had ? it->second.Clients : std::vector<std::string>{};
    if (enabledIn) enabled = *enabledIn;
    if (effectiveMode() == "standalone") {
        global = true;
        clients.clear();
    } else {
        // A global category has no client list. If the stored scope is global, "clients" alone is
        // ignored; {"global":false,"clients":["a"]} is needed to narrow it. With "global" false
        // and no "clients", the stored list stays.
        if (globalIn) global = *globalIn;
        if (global)
            clients.clear();
        else if (clientsIn)
            clients = *clientsIn;
    }
    const auto feeds = def->FeedURLs();
    if (auto st = c_.Store.SetCategory(c.id, feeds, enabled, global, clients); !st)
        return Fail(500, st.error().message());
    // This comes after the store has accepted the change: a failed write returns above and leaves
    // the cached answers alone, while a successful one must not keep answers made under the old
    // setting.
    c_.Cache.Flush();
    rebuild(false);
    // The stored form of the scope: trimmed, blanks and repeats dropped.
    std::vector<std::string> stored;
    // [" b","a","b"] is answered as ["a","b"]. Only the answer uses this list; the store was given
    // clients as sent.
    for (const auto& id : clients) {
        std::string t(base::trim(id));
        if (!t.empty() && std::find(stored.begin(), stored.end(), t) == stored.end()) stored.push_back(std::move(t));
    }
    std::sort(stored.begin(), stored.end());
    // The states were read before the change, so these are the figures from before the rebuild.
    // Testing had first also keeps it from being read when it is the end iterator.
    const bool counts = had && enabled;
    return WriteJSON(categoryResponse(*def, enabled, global, stored, counts ? it->second.Count : 0,
                                      counts ? it->second.Updated : 0, counts ? it->second.Error : ""));
}

// The answer is 202 because it says nothing about how the refresh turns out; callers see results
// through the category list.
net::Response Server::refreshCategories(const Call&) {
    rebuilder_.Request({.force = true, .catalog = true});
    return Accepted();
}

}  // namespace wardlet::api
