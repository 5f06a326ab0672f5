/*
 * Writes lists, categories, rules and the clients they refer to into one document, and merges such
 * a document into a store. On the way out, Store::Export gathers the data and toJson renders it;
 * on the way in, decodeExport parses the text and Store::Import applies it in a single
 * transaction. Clients go first, because they yield the map from document ids to local ids that
 * categories and rules need. Merging only adds or widens: existing rows are not deleted, disabled
 * or narrowed. The first database error ends the import with nothing committed.
 */
#include "store/transfer.hpp"

#include <map>
#include <set>
#include <unordered_set>

#include "base/strings.hpp"
#include "base/timefmt.hpp"
#include "model/norm_ip.hpp"
#include "store/json_fields.hpp"
#include "store/list_url.hpp"
#include "store/statements.hpp"
#include "store/store.hpp"

namespace wardlet::store {
namespace {

// An empty list leaves its key out instead of writing an empty array. The extra arguments are
// handed on to toJson for each item.
template <class T, class... Extra>
void putArray(base::OrderedJson& j, const char* key, const std::vector<T>& items, Extra... extra) {
    if (items.empty()) return;
    auto& arr = j[key] = base::OrderedJson::array();
    for (const auto& item : items) arr.push_back(toJson(item, extra...));
}

Result<ExportServer> serverFromJson(const base::OrderedJson& j) {
    ExportServer s;
    Fields f(j, "server");
    f.Text("id", s.ID).Text("name", s.Name);
    return f.Done(std::move(s));
}

// Document client ids as local ones: an id the document's clients mapped,
// else an id of an existing client; other ids are dropped.
Result<std::vector<std::string>> localClients(Tx& tx, const std::vector<std::string>& ids,
                                              const std::map<std::string, std::string>& mapped) {
    // The result may hold repeats, since two document ids can map to the same local client. The
    // callers therefore insert with OR IGNORE.
    std::vector<std::string> out;
    for (const auto& id : ids) {
        if (auto it = mapped.find(id); it != mapped.end()) {
            out.push_back(it->second);
            continue;
        }
        // Reached when a category or rule names an id that the document's own client list lacks.
        auto exists = clientExists(tx, id);
        if (!exists) return fail(exists.error());
        if (*exists) out.push_back(id);
    }
    return out;
}

// Canonical forms of every stored source address, so that a document's
// address matches a source however either was written.
Result<std::unordered_set<std::string>> storedListURLs(Tx& tx) {
    // An address without a canonical form is kept as stored, so an odd row does not stop the
    // import.
    auto stmt = prepareBound(tx, "SELECT url FROM lists");
    if (!stmt) return fail(stmt.error());
    std::unordered_set<std::string> urls;
    auto st = eachRow(*stmt, [&](sqlite::Stmt& row) {
        auto url = row.Text(0);
        auto canon = CanonicalListURL(url);
        urls.insert(canon ? *canon : url);
    });
    if (!st) return fail(st.error());
    return urls;
}

// A list already present is only counted; its enabled flag stays as it is, whatever the document
// says.
Status importLists(Tx& tx, const std::vector<ExportList>& lists, ListsResult& res) {
    auto stored = storedListURLs(tx);
    if (!stored) return fail(stored.error());
    for (const auto& l : lists) {
        auto url = CanonicalListURL(l.URL);
        if (!url) {
            res.Invalid.push_back(l.URL);
            continue;
        }
        // The insert also records addresses from the document itself, so an address listed twice
        // counts once as added and once as existing, without a second row.
        if (!stored->insert(*url).second) {
            ++res.Existing;
            continue;
        }
        auto r = runSql(tx, "INSERT INTO lists(url, enabled) VALUES(?, ?)", *url, l.Enabled);
        if (!r) return fail(r.error());
        ++res.Added;
    }
    return {};
}

// Disabled categories and blank ids are passed over silently, as the import result has no counts
// for categories.
Status importCategories(Tx& tx, const std::vector<ExportCategory>& categories,
                        const std::map<std::string, std::string>& mapped) {
    for (const auto& c : categories) {
        std::string id(base::trim(c.ID));
        if (!c.Enabled || id.empty()) continue;
        auto clients = localClients(tx, c.Clients, mapped);
        if (!clients) return fail(clients.error());
        // Without this check, a category limited to clients unknown here would be switched on with
        // no client in its scope.
        if (!c.Global && clients->empty()) continue;
        // A global scope stays global.
        auto r = runSql(tx,
                        "INSERT INTO category_scopes(category, enabled, global) VALUES(?, 1, ?) "
                        "ON CONFLICT(category) DO UPDATE SET enabled=1, "
                        "global=MAX(category_scopes.global, excluded.global)",
                        id, c.Global);
        if (!r) return fail(r.error());
        // Clients are stored for a global category too. Pairs already present are ignored, so
        // repeating an import changes nothing.
        for (const auto& client : *clients) {
            r = runSql(tx, "INSERT OR IGNORE INTO category_clients(category, client_id) VALUES(?, ?)", id,
                       client);
            if (!r) return fail(r.error());
        }
    }
    return {};
}

// Unless an error ends the import, each rule lands in exactly one place of the result: Invalid,
// Added, Merged or Unchanged.
Status importRules(Tx& tx, const std::vector<ExportRule>& rules, const RuleValidator& validate,
                   const std::map<std::string, std::string>& mapped, RulesResult& res) {
    for (const auto& rule : rules) {
        // The validator's returned form is used for both lookup and insert, so spellings it maps
        // to one form share a row. Invalid entries keep the domain as the document wrote it.
        auto pattern = validate(base::trim(rule.Domain));
        if (!pattern) {
            res.Invalid.push_back({rule.Domain, pattern.error().message()});
            continue;
        }
        if (rule.Kind != "allow" && rule.Kind != "deny") {
            res.Invalid.push_back({rule.Domain, "action must be allow or deny"});
            continue;
        }
        auto clients = localClients(tx, rule.Clients, mapped);
        if (!clients) return fail(clients.error());
        // Such a rule would apply to no client, so it is reported instead of stored.
        if (!rule.Global && clients->empty()) {
            res.Invalid.push_back({rule.Domain, "limited to clients this server does not know"});
            continue;
        }

        // Domain and kind together identify a rule, so an allow and a deny for the same domain are
        // separate rows.
        auto found = prepareBound(tx, "SELECT id, global FROM rules_v2 WHERE domain=? AND kind=?", *pattern,
                                  rule.Kind);
        if (!found) return fail(found.error());
        auto row = found->Step();
        if (!row) return fail(row.error());
        bool added = !*row;
        bool changed = false;
        std::int64_t id = 0;
        if (added) {
            auto r = runSql(tx, "INSERT INTO rules_v2(domain, kind, global) VALUES(?, ?, ?)", *pattern,
                            rule.Kind, rule.Global);
            if (!r) return fail(r.error());
            // Must be read before the client rows are inserted below, as a later insert can
            // replace the last row id.
            id = tx.LastInsertRowid();
        } else {
            id = found->Int(0);
            // Scope only widens: a global rule lifts a limited one, but a limited rule leaves a
            // global one global.
            if (rule.Global && found->Int(1) != 1) {
                auto r = runSql(tx, "UPDATE rules_v2 SET global=1 WHERE id=?", id);
                if (!r) return fail(r.error());
                changed = true;
            }
        }
        for (const auto& client : *clients) {
            auto r = runSql(tx, "INSERT OR IGNORE INTO rule_clients(rule_id, client_id) VALUES(?, ?)", id,
                            client);
            if (!r) return fail(r.error());
            // An ignored pair reports 0 rows. If a rule is stored for client A and the document
            // names A and B, A gives 0 and B gives 1, so the rule counts as merged; importing
            // again gives 0 twice and counts as unchanged.
            if (*r > 0) changed = true;
        }
        // Added is tested first, because the client rows of a new rule set changed as well.
        if (added) {
            ++res.Added;
        } else if (changed) {
            ++res.Merged;
        } else {
            ++res.Unchanged;
        }
    }
    return {};
}

}  // namespace

// Keys appear in the order they are assigned here. The time and the server are left out when not
// set.
base::OrderedJson toJson(const Export& e) {
    base::OrderedJson j;
    j["format"] = e.Format;
    j["version"] = e.Version;
    if (!e.ExportedAt.empty()) j["exported_at"] = e.ExportedAt;
    if (e.Server) j["server"] = base::OrderedJson{{"id", e.Server->ID}, {"name", e.Server->Name}};
    putArray(j, "lists", e.Lists);
    putArray(j, "categories", e.Categories);
    putArray(j, "rules", e.Rules);
    putArray(j, "clients", e.Clients, false);
    return j;
}

// The key names mirror those written by toJson for Export, so a renamed key has to change in both.
// A parse error gets the prefix "export".
Result<Export> decodeExport(std::string_view text) {
    auto json = base::parseOrderedJson(text);
    if (!json) return fail(Error::wrap("export", json.error()));
    Export e;
    Fields f(*json, "export");
    f.Text("format", e.Format).Int("version", e.Version).Text("exported_at", e.ExportedAt);
    f.Each("lists", e.Lists, exportListFromJson)
        .Each("categories", e.Categories, exportCategoryFromJson)
        .Each("rules", e.Rules, exportRuleFromJson)
        .Each("clients", e.Clients, exportClientFromJson)
        .Object("server", e.Server, serverFromJson);
    return f.Done(std::move(e));
}

base::OrderedJson toJson(const ImportResult& r) {
    // Starting from an explicit array makes an import without invalid rules print [] and not null.
    auto invalidRules = base::OrderedJson::array();
    for (const auto& p : r.Rules.Invalid) invalidRules.push_back({{"domain", p.Domain}, {"error", p.Error}});
    base::OrderedJson j;
    j["dry_run"] = r.DryRun;
    j["lists"] = {{"added", r.Lists.Added}, {"existing", r.Lists.Existing}, {"invalid", base::OrderedJson(r.Lists.Invalid)}};
    j["rules"] = {{"added", r.Rules.Added},
                  {"merged", r.Rules.Merged},
                  {"unchanged", r.Rules.Unchanged},
                  {"invalid", invalidRules}};
    j["clients"] = {{"matched", r.Clients.Matched}, {"created", r.Clients.Created}};
    return j;
}

// Tries the id, then the addresses, then the name, and creates a client only when none of them
// matches. A matched client keeps its own name and addresses. Lookups run inside the transaction,
// so they also see clients made earlier in the same import: two document clients that share an
// address become one, the first created and the second matched.
Result<ImportedClient> importClient(Tx& tx, std::string_view id, std::string_view name,
                                    const std::vector<std::string>& ips) {
    if (!id.empty()) {
        auto exists = clientExists(tx, id);
        if (!exists) return fail(exists.error());
        if (*exists) return ImportedClient{.ID = std::string(id)};
    }

    // Addresses with an empty normal form are dropped. The rest are normalised before they are
    // compared or stored.
    std::vector<std::string> norm;
    for (const auto& ip : ips) {
        if (auto n = model::NormIP(ip); !n.empty()) norm.push_back(std::move(n));
    }
    // The first address in document order that has an owner decides, even if a later one belongs
    // to another client.
    for (const auto& ip : norm) {
        auto owner = prepareBound(tx, "SELECT client_id FROM client_ips WHERE ip=?", ip);
        if (!owner) return fail(owner.error());
        auto row = owner->Step();
        if (!row) return fail(row.error());
        if (*row) return ImportedClient{.ID = owner->Text(0)};
    }

    const std::string trimmed(base::trim(name));
    // Only clients with auto=0 can match by name, ignoring ASCII case. If several share the name,
    // the lowest id wins, so the choice is repeatable.
    if (!trimmed.empty()) {
        auto manual = prepareBound(
            tx, "SELECT id FROM clients WHERE auto=0 AND name=? COLLATE NOCASE ORDER BY id LIMIT 1", trimmed);
        if (!manual) return fail(manual.error());
        auto row = manual->Step();
        if (!row) return fail(row.error());
        if (*row) return ImportedClient{.ID = manual->Text(0)};
    }

    ImportedClient made{.Created = true, .IPs = norm};
    // A valid document id is kept, so importing the same document again finds the client by id.
    // Otherwise a new id is made.
    if (validClientID(id)) {
        made.ID = id;
    } else {
        auto fresh = newID();
        if (!fresh) return fail(fresh.error());
        made.ID = std::move(*fresh);
    }
    // A blank name becomes "imported-" plus the first six characters of the id, so id "abcdef123"
    // gives "imported-abcdef".
    const std::string display = trimmed.empty() ? "imported-" + made.ID.substr(0, 6) : trimmed;
    auto r = runSql(tx, "INSERT INTO clients(id, name, auto, last_seen) VALUES(?, ?, 0, 0)", made.ID, display);
    if (!r) return fail(r.error());
    // No owner was found for these addresses above; ignoring conflicts covers one that the
    // document lists twice.
    for (const auto& ip : norm) {
        r = runSql(tx, "INSERT OR IGNORE INTO client_ips(ip, client_id) VALUES(?, ?)", ip, made.ID);
        if (!r) return fail(r.error());
    }
    return made;
}

Result<Export> Store::Export(bool includeLists, bool includeRules) {
    using namespace std::chrono;
    // The qualified name is needed because plain Export names this method inside its body.
    store::Export doc{.Format = std::string(ExportFormat), .Version = ExportVersion};
    doc.ExportedAt = base::formatRFC3339(floor<seconds>(clock_.Now()), 0);
    // Collects client ids used by exported categories and rules, so that only those clients are
    // written. If it stays empty, the clients are not read at all.
    std::set<std::string> referenced;

    if (includeLists) {
        auto lists = UserLists();
        if (!lists) return fail(lists.error());
        for (const auto& l : *lists) doc.Lists.push_back({l.URL, l.Enabled});
        auto states = CategoryStates();
        if (!states) return fail(states.error());
        for (const auto& [id, s] : *states) {
            if (!s.Enabled) continue;
            doc.Categories.push_back({s.ID, s.Enabled, s.Global, s.Clients});
            referenced.insert(s.Clients.begin(), s.Clients.end());
        }
    }
    if (includeRules) {
        auto rules = Rules();
        if (!rules) return fail(rules.error());
        for (const auto& r : *rules) {
            doc.Rules.push_back({r.Domain, r.Kind, r.Global, r.Clients});
            referenced.insert(r.Clients.begin(), r.Clients.end());
        }
    }
    if (!referenced.empty()) {
        auto clients = Clients();
        if (!clients) return fail(clients.error());
        for (const auto& c : *clients) {
            if (referenced.contains(c.ID)) doc.Clients.push_back({c.ID, c.Name, c.IPs});
        }
    }
    return doc;
}

Result<ImportResult> Store::Import(bool dryRun, const RuleValidator& validate, const store::Export& doc) {
    if (!validate) return fail("import: rule validator not set");
    auto tx = Begin();
    if (!tx) return fail(tx.error());

    ImportResult res{.DryRun = dryRun};
    std::map<std::string, std::string> mapped;
    // Held back until the commit has succeeded, so neither a dry run nor a failed import marks an
    // address as known.
    std::vector<std::string> createdIPs;
    for (const auto& c : doc.Clients) {
        auto local = importClient(*tx, c.ID, c.Name, c.IPs);
        if (!local) return fail(local.error());
        // Recorded for matched and created clients alike, so categories and rules can translate
        // either kind of id.
        mapped[c.ID] = local->ID;
        if (local->Created) {
            ++res.Clients.Created;
            createdIPs.insert(createdIPs.end(), local->IPs.begin(), local->IPs.end());
        } else {
            ++res.Clients.Matched;
        }
    }
    if (auto st = importLists(*tx, doc.Lists, res.Lists); !st) return fail(st.error());
    if (auto st = importCategories(*tx, doc.Categories, mapped); !st) return fail(st.error());
    if (auto st = importRules(*tx, doc.Rules, validate, mapped, res.Rules); !st) return fail(st.error());

    // A dry run is the whole import, rolled back when the transaction drops.
    if (dryRun) return res;
    if (auto st = tx->Commit(); !st) return fail(st.error());
    for (const auto& ip : createdIPs) markKnown(ip, true);
    return res;
}

}  // namespace wardlet::store
