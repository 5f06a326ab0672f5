// Clients and their addresses, allow and deny rules.
#include "api/answer.hpp"
#include "api/body.hpp"
#include "api/params.hpp"
#include "api/server.hpp"
#include "base/strings.hpp"
#include "blocklist/rule.hpp"
#include "model/norm_ip.hpp"
#include "store/store.hpp"

namespace wardlet::api {
namespace {

// patchClient and deleteClient end a client's streams by this key, "client:ab" for the id "ab".
// issueToken in enroll_routes.cpp builds the same string by hand, so the two must change together.
std::string clientKey(std::string_view id) { return "client:" + std::string(id); }

}  // namespace

net::Response Server::listClients(const Call&) {
    auto rows = c_.Store.Clients();
    if (!rows) return Fail(500, rows.error().message());
    return WriteJSON(store::toJson(*rows));
}

// The reply has no body: the work is in caller(c), and its failure is what turns the 204 into an
// error.
net::Response Server::heartbeat(const Call& c) {
    if (auto id = caller(c); !id) return StoreFailure(id.error());
    return NoContent();
}

// name and revoked are optional so that a body without them leaves those settings alone; revoked
// set to false is a change of its own and is stored.
net::Response Server::patchClient(const Call& c) {
    std::optional<std::string> name;
    std::optional<bool> revoked;
    std::vector<std::string> add, remove;
    if (auto st = ReadBody(c.req.body, [&](BodyFields& f) {
            f.Text("name", name).Texts("add_ips", add).Texts("remove_ips", remove).Bool("revoked", revoked);
        });
        !st)
        return Fail(400, st.error().message());
    // Every address is checked before anything changes.
    std::vector<std::string> addIPs;
    for (const auto& raw : add) {
        std::string ip = model::NormIP(raw);
        if (ip.empty()) return Fail(400, "invalid IP address: " + raw);
        addIPs.push_back(std::move(ip));
    }
    // A blank name is skipped, not refused: "   " trims to nothing and the stored name stays.
    if (name && !base::trim(*name).empty()) {
        if (auto st = c_.Store.RenameClient(c.id, base::trim(*name)); !st) return StoreFailure(st.error());
    }
    // The store records the revocation before the streams end, so a client that reconnects at once
    // already meets it. Lifting a revocation ends no stream.
    if (revoked) {
        if (auto st = c_.Store.SetRevoked(c.id, *revoked); !st) return StoreFailure(st.error());
        if (*revoked) c_.Hub.End(clientKey(c.id));
    }
    for (const auto& ip : addIPs) {
        if (auto st = c_.Store.AddClientIP(c.id, ip); !st) return StoreFailure(st.error());
    }
    // An address that does not normalise is skipped here, while add_ips refuses it: this handler
    // adds normalised forms, so such text has nothing to match. Removal runs after the additions,
    // so an address in both lists ends up removed.
    for (const auto& raw : remove) {
        std::string ip = model::NormIP(raw);
        if (ip.empty()) continue;
        if (auto st = c_.Store.RemoveClientIP(c.id, ip); !st) return StoreFailure(st.error());
    }
    changed();
    return NoContent();
}

// The streams end once the store has deleted the client; if that fails, they stay open and
// changed() is not called.
net::Response Server::deleteClient(const Call& c) {
    if (auto st = c_.Store.DeleteClient(c.id); !st) return StoreFailure(st.error());
    c_.Hub.End(clientKey(c.id));
    changed();
    return NoContent();
}

// An administrator gets the rules as stored. A client gets the global ones with their client list
// emptied, and its own with the list cut down to itself, so it does not learn other clients' ids:
// a rule for a and b reads as a rule for a when a asks.
net::Response Server::rules(const Call& c) {
    auto all = c_.Store.Rules();
    if (!all) return Fail(500, all.error().message());
    if (c.who.admin) return WriteJSON(store::toJson(*all));
    std::vector<store::Rule> mine;
    for (auto& r : *all) {
        if (r.Global) {
            r.Clients.clear();
            mine.push_back(std::move(r));
        } else if (std::find(r.Clients.begin(), r.Clients.end(), c.who.client) != r.Clients.end()) {
            r.Clients = {c.who.client};
            mine.push_back(std::move(r));
        }
    }
    return WriteJSON(store::toJson(mine));
}

net::Response Server::addRule(const Call& c) {
    std::string domain, kind, scope;
    std::vector<std::string> clients;
    if (auto st = ReadBody(c.req.body, [&](BodyFields& f) {
            f.Text("domain", domain).Text("kind", kind).Text("scope", scope).Texts("clients", clients);
        });
        !st)
        return Fail(400, st.error().message());
    if (kind != "allow" && kind != "deny") return Fail(400, "choose allow or deny");
    auto parsed = blocklist::ParseRule(domain);
    if (!parsed) return Fail(400, parsed.error().message());
    // This must come before the scope is interpreted below: an empty scope means all clients
    // there, so a client that leaves it out would otherwise add a global rule.
    if (!c.who.admin) {
        if (!scope.empty() && scope != "self") return Fail(403, "clients can only add rules for themselves");
        scope = "self";
    }
    bool global = false;
    std::vector<std::string> scopeClients;
    if (scope.empty() || scope == "all") {
        global = true;
    } else if (scope == "self") {
        auto id = caller(c);
        if (!id) return StoreFailure(id.error());
        scopeClients = {*id};
    } else if (scope == "clients") {
        // An empty list is refused here because the rule would be neither global nor tied to a
        // client.
        if (clients.empty()) return Fail(400, "choose at least one client");
        scopeClients = std::move(clients);
    } else {
        return Fail(400, "scope must be self, clients or all");
    }
    // The store gets the parsed pattern, not the text that was sent. For a global rule
    // scopeClients is still empty.
    auto id = c_.Store.UpsertRule(parsed->pattern, kind, global, scopeClients);
    if (!id) return StoreFailure(id.error());
    changed();
    return WriteJSON(base::Json{{"id", *id}});
}

// The id is checked before the body is read, so a bad id is reported even when the body is bad
// too. A body without "global" passes nullopt on to the store.
net::Response Server::patchRule(const Call& c) {
    auto id = PathID(c.id);
    if (!id) return Fail(400, id.error().message());
    std::optional<bool> global;
    std::vector<std::string> add, remove;
    if (auto st = ReadBody(c.req.body, [&](BodyFields& f) { f.Bool("global", global).Texts("add", add).Texts("remove", remove); });
        !st)
        return Fail(400, st.error().message());
    if (auto st = c_.Store.PatchRule(*id, global, add, remove); !st) return StoreFailure(st.error());
    changed();
    return NoContent();
}

net::Response Server::deleteRule(const Call& c) {
    auto id = PathID(c.id);
    if (!id) return Fail(400, id.error().message());
    // A client does not delete the rule itself, which others may share; it just takes its own id
    // off it. The id comes from c.who, not from the request, so it cannot name another client.
    if (c.who.admin) {
        if (auto st = c_.Store.DeleteRule(*id); !st) return StoreFailure(st.error());
    } else if (auto r = c_.Store.RemoveClientFromRule(*id, c.who.client); !r) {
        return StoreFailure(r.error());
    }
    changed();
    return NoContent();
}

}  // namespace wardlet::api
