/*
 * Collects a store's filtering policy into a bundle for replicas, and writes such a bundle into a
 * store. Export sorts the records and their address and client lists before it hashes them, so
 * equal policy yields an equal revision whatever the row order. Applying has three stages: the
 * check functions reduce the bundle to a CheckedBundle without touching the database, the apply
 * functions write that inside one transaction, and address marks and the category comparison
 * follow once it has succeeded. A refused entry costs only itself, with the upstream list counting
 * as one entry, while a failed statement undoes the whole apply.
 */
#include "store/sync.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "model/norm_ip.hpp"
#include "store/list_url.hpp"
#include "store/statements.hpp"
#include "store/store.hpp"

namespace wardlet::store {
namespace {

// These two keys name rows of the settings table; export, the before-image and the apply must all
// use the same ones.
constexpr std::string_view kUpstreamsKey = "upstreams";
constexpr std::string_view kLocalDNSKey = "local_dns";

// The trimmed text when it is a JSON value; nullopt otherwise.
std::optional<std::string> jsonValue(std::string_view text) {
    // What is returned is the trimmed text itself, not a re-encoded value, so key order and inner
    // spacing survive: " {"x":1} " gives "{"x":1}". A returned string is never empty, which
    // applySettings relies on when it lets an empty text stand for "no value".
    auto t = base::trim(text);
    if (t.empty() || !base::parseJson(t)) return std::nullopt;
    return std::string(t);
}

// What the bundle's saved upstream list asks of the replica.
enum class UpstreamsAction { Keep, Store, Delete };

// A bundle after the checks the API applies to the same values from a user:
// only entries that may be stored, in their stored form, without duplicates.
struct CheckedBundle {
    // URLs here are in canonical form and unique, so they can be compared directly with the url
    // column.
    std::vector<ExportList> lists;
    std::vector<ExportClient> clients;
    std::vector<ExportCategory> categories;
    std::vector<ExportRule> rules;
    // Delete is the starting value because a bundle without an upstream list means the primary has
    // none saved; checkUpstreams changes it only when a list was sent.
    UpstreamsAction upstreams = UpstreamsAction::Delete;
    // Filled only together with UpstreamsAction::Store, in the validator's form.
    std::vector<std::string> upstreamList;
    // nullopt covers both a bundle without the value and one whose text is not JSON; either way
    // the replica's setting is removed.
    std::optional<std::string> localDNS;
    // One readable message per refused entry. Blank entries, repeats, malformed client ids and
    // unknown rule kinds are dropped without a message.
    std::vector<std::string> rejected;
};

// Duplicates are found on the canonical URL, not on the text as sent, so two spellings of one
// address count once and the first entry's enabled flag is kept.
void checkLists(const std::vector<ExportList>& lists, CheckedBundle& c) {
    std::set<std::string> seen;
    for (const auto& l : lists) {
        auto raw = base::trim(l.URL);
        if (raw.empty()) continue;
        auto url = CanonicalListURL(raw);
        if (!url) {
            c.rejected.push_back(fmt::format("list {}: {}", base::quote(raw), url.error().message()));
            continue;
        }
        if (seen.insert(*url).second) c.lists.push_back({*url, l.Enabled});
    }
}

// A malformed id drops the whole client, while a bad address drops only that address. A client may
// therefore end up with no addresses and is still applied, which takes away the ones it held.
void checkClients(const std::vector<ExportClient>& clients, CheckedBundle& c) {
    for (const auto& cl : clients) {
        if (!validClientID(cl.ID)) continue;
        ExportClient out{cl.ID, std::string(base::trim(cl.Name)), {}};
        for (const auto& ip : cl.IPs) {
            auto raw = base::trim(ip);
            if (raw.empty()) continue;
            auto norm = model::NormIP(raw);
            if (norm.empty()) {
                c.rejected.push_back(
                    fmt::format("client {} address {}: not an IP address", cl.ID, base::quote(raw)));
                continue;
            }
            out.IPs.push_back(std::move(norm));
        }
        c.clients.push_back(std::move(out));
    }
}

// Ids are trimmed before they are compared, so "malware" and " malware " are one category and the
// first entry decides its flags. applyCategories uses a plain INSERT and counts on this.
void checkCategories(const std::vector<ExportCategory>& categories, CheckedBundle& c) {
    std::set<std::string> seen;
    for (const auto& cat : categories) {
        std::string id(base::trim(cat.ID));
        if (id.empty() || !seen.insert(id).second) continue;
        c.categories.push_back({id, cat.Enabled, cat.Global, cat.Clients});
    }
}

// Rules are compared as stored: two entries that normalise to the same text
// and kind are one rule, and the first one wins.
void checkRules(const std::vector<ExportRule>& rules, const RuleValidator& validate, CheckedBundle& c) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& r : rules) {
        auto domain = base::trim(r.Domain);
        // The kind is tested before the validator runs, so a kind such as "block" is skipped
        // without a message, whatever its domain looks like.
        if ((r.Kind != "allow" && r.Kind != "deny") || domain.empty()) continue;
        auto pattern = validate(domain);
        if (!pattern) {
            c.rejected.push_back(fmt::format("rule {}: {}", base::quote(domain), pattern.error().message()));
            continue;
        }
        // The kind is part of the key: "ads.example" may be carried once as "allow" and once as
        // "deny", and both are kept.
        if (seen.emplace(*pattern, r.Kind).second) c.rules.push_back({*pattern, r.Kind, r.Global, r.Clients});
    }
}

// The list is checked as a whole, as the API checks it; a refused list leaves
// the replica's own in force rather than one with holes in it.
void checkUpstreams(const std::optional<std::vector<std::string>>& upstreams, const SyncValidators& v,
                    CheckedBundle& c) {
    // Leaves the action at Delete, so the replica drops a saved list that the primary does not
    // have. An empty list does not stop here; it goes through the validator like any other.
    if (!upstreams) return;
    auto list = v.Upstreams(*upstreams);
    if (list) {
        c.upstreams = UpstreamsAction::Store;
        c.upstreamList = std::move(*list);
    } else {
        // Keep must be set explicitly, or a refused list would fall back to Delete and wipe the
        // replica's own.
        c.upstreams = UpstreamsAction::Keep;
        c.rejected.push_back(fmt::format("upstreams: {}", list.error().message()));
    }
}

// Reads nothing from the store and writes nothing to it, so it can run before the transaction
// opens. Each helper appends to the same rejected list, which gives the messages the order lists,
// clients, categories, rules, upstreams.
CheckedBundle checkBundle(const SyncBundle& b, const SyncValidators& v) {
    CheckedBundle c;
    checkLists(b.Lists, c);
    checkClients(b.Clients, c);
    checkCategories(b.Categories, c);
    checkRules(b.Rules, v.Rule, c);
    checkUpstreams(b.Upstreams, v, c);
    if (b.LocalDNS) c.localDNS = jsonValue(*b.LocalDNS);
    return c;
}

// The upsert lets callers store a key without first asking whether it exists.
Status putSetting(Tx& tx, std::string_view key, std::string_view value) {
    auto r = runSql(tx, "INSERT INTO settings(k, v) VALUES(?, ?) ON CONFLICT(k) DO UPDATE SET v=excluded.v",
                    key, value);
    if (!r) return fail(r.error());
    return {};
}

// Deleting a key that has no row is a success, so callers need not look first.
Status deleteSetting(Tx& tx, std::string_view key) {
    auto r = runSql(tx, "DELETE FROM settings WHERE k=?", key);
    if (!r) return fail(r.error());
    return {};
}

// Replaces the user lists by the bundle's; feed lists of categories keep
// their own flag. Sets changed when a user list goes away.
Status applyLists(Tx& tx, const std::vector<ExportList>& lists, bool& changed) {
    // An upsert rather than delete and insert: a list that stays keeps its row, with its id and
    // the columns the bundle does not carry, and only the flag follows. When the URL belongs to a
    // category's feed, the WHERE turns the update into a no-op that still succeeds.
    for (const auto& l : lists) {
        auto r = runSql(tx,
                        "INSERT INTO lists(url, enabled) VALUES(?, ?) ON CONFLICT(url) DO UPDATE "
                        "SET enabled=excluded.enabled WHERE COALESCE(lists.category,'')=''",
                        l.URL, l.Enabled);
        if (!r) return fail(r.error());
    }
    std::unordered_set<std::string> wanted;
    for (const auto& l : lists) wanted.insert(l.URL);
    auto stmt = prepareBound(tx, "SELECT id, url FROM lists WHERE COALESCE(category,'')=''");
    if (!stmt) return fail(stmt.error());
    // Ids are collected first and deleted after the loop, so the table is not changed while the
    // SELECT over it is still being stepped.
    std::vector<std::int64_t> stale;
    auto st = eachRow(*stmt, [&](sqlite::Stmt& row) {
        if (!wanted.contains(row.Text(1))) stale.push_back(row.Int(0));
    });
    if (!st) return st;
    for (auto id : stale) {
        if (auto r = runSql(tx, "DELETE FROM lists WHERE id=?", id); !r) return fail(r.error());
        // Set for removals only. New lists and flipped flags are noticed by ApplySyncBundle, which
        // compares the before and after maps.
        changed = true;
    }
    return {};
}

// Upserts each client and gives it exactly the bundle's addresses, taken
// over from whoever held them. unbound gets the addresses that lost their
// client, bound every address bound here.
Status applyClients(Tx& tx, const std::vector<ExportClient>& clients, std::set<std::string>& unbound,
                    std::set<std::string>& bound) {
    // Clients that the bundle does not name are not visited, so they stay; they lose only those
    // addresses that a bundle client claims. The upsert also clears auto, which makes a client the
    // replica had found by itself a configured one, and leaves an existing last_seen alone.
    for (const auto& c : clients) {
        auto r = runSql(tx,
                        "INSERT INTO clients(id, name, auto, last_seen) VALUES(?, ?, 0, 0) "
                        "ON CONFLICT(id) DO UPDATE SET name=excluded.name, auto=0",
                        c.ID, c.Name);
        if (!r) return fail(r.error());
        // The old addresses have to be read before the DELETE below, since afterwards nothing
        // tells which ones the client had.
        auto old = prepareBound(tx, "SELECT ip FROM client_ips WHERE client_id=?", c.ID);
        if (!old) return fail(old.error());
        if (auto st = eachRow(*old, [&](sqlite::Stmt& row) { unbound.insert(row.Text(0)); }); !st)
            return st;
        if (r = runSql(tx, "DELETE FROM client_ips WHERE client_id=?", c.ID); !r) return fail(r.error());
        for (const auto& ip : c.IPs) {
            // The conflict clause moves an address held by another client instead of failing, and
            // lets a repeated address in one entry pass.
            r = runSql(tx,
                       "INSERT INTO client_ips(ip, client_id) VALUES(?, ?) "
                       "ON CONFLICT(ip) DO UPDATE SET client_id=excluded.client_id",
                       ip, c.ID);
            if (!r) return fail(r.error());
            bound.insert(ip);
        }
    }
    // An address the client had before and has again is in both sets, and so may be one that moved
    // between two bundle clients. Taking the bound ones out leaves in unbound just those that were
    // not handed out again.
    for (const auto& ip : bound) unbound.erase(ip);
    return {};
}

// Replaces the category scopes, then makes the feed lists agree with them:
// lists of a category the bundle does not carry would otherwise keep it on
// for everyone (a category known only from its lists is global).
Status applyCategories(Tx& tx, const std::vector<ExportCategory>& categories) {
    for (auto sql : {"DELETE FROM category_clients", "DELETE FROM category_scopes"}) {
        if (auto r = runSql(tx, sql); !r) return fail(r.error());
    }
    // Holds the flag the bundle wants for each category; a feed list whose category is missing
    // here has no place in the policy. std::less<> lets find take other string types without
    // building a std::string.
    std::map<std::string, bool, std::less<>> enabled;
    for (const auto& c : categories) {
        auto r = runSql(tx, "INSERT INTO category_scopes(category, enabled, global) VALUES(?, ?, ?)",
                        c.ID, c.Enabled, c.Global);
        if (!r) return fail(r.error());
        for (const auto& client : c.Clients) {
            // OR IGNORE lets a client id that is repeated within one entry pass instead of
            // aborting the transaction.
            r = runSql(tx, "INSERT OR IGNORE INTO category_clients(category, client_id) VALUES(?, ?)",
                       c.ID, client);
            if (!r) return fail(r.error());
        }
        enabled[c.ID] = c.Enabled;
    }
    auto feeds = prepareBound(tx, "SELECT id, category, enabled FROM lists WHERE COALESCE(category,'')!=''");
    if (!feeds) return fail(feeds.error());
    // Changes are gathered while the rows are read and made afterwards, so the SELECT does not
    // step over rows being altered. Only feeds that disagree are touched: if "malware" arrives
    // switched off, its feed with enabled 1 goes into flip with false, and a feed of a category
    // the bundle lacks goes into drop.
    std::vector<std::int64_t> drop;
    std::vector<std::pair<std::int64_t, bool>> flip;
    auto st = eachRow(*feeds, [&](sqlite::Stmt& row) {
        auto it = enabled.find(row.Text(1));
        if (it == enabled.end()) {
            drop.push_back(row.Int(0));
        } else if ((row.Int(2) == 1) != it->second) {
            flip.emplace_back(row.Int(0), it->second);
        }
    });
    if (!st) return st;
    for (auto id : drop) {
        if (auto r = runSql(tx, "DELETE FROM lists WHERE id=?", id); !r) return fail(r.error());
    }
    for (auto [id, on] : flip) {
        if (auto r = runSql(tx, "UPDATE lists SET enabled=? WHERE id=?", on, id); !r) return fail(r.error());
    }
    return {};
}

Status applyRules(Tx& tx, const std::vector<ExportRule>& rules) {
    // Links go before rules, so that no link is left that could attach itself to a new rule given
    // the same id. Everything is rewritten, so rule ids are not stable across an apply.
    for (auto sql : {"DELETE FROM rule_clients", "DELETE FROM rules_v2"}) {
        if (auto r = runSql(tx, sql); !r) return fail(r.error());
    }
    for (const auto& rule : rules) {
        auto r = runSql(tx, "INSERT INTO rules_v2(domain, kind, global) VALUES(?, ?, ?)", rule.Domain,
                        rule.Kind, rule.Global);
        if (!r) return fail(r.error());
        // Must be read before the link inserts, because each successful insert on the connection
        // replaces the last row id.
        const std::int64_t id = tx.LastInsertRowid();
        for (const auto& client : rule.Clients) {
            r = runSql(tx, "INSERT OR IGNORE INTO rule_clients(rule_id, client_id) VALUES(?, ?)", id,
                       client);
            if (!r) return fail(r.error());
        }
    }
    return {};
}

// Stores or removes the saved upstream list and the "local_dns" value as the
// checked bundle asks, and sets their flags against the texts from before.
Status applySettings(Tx& tx, const CheckedBundle& checked, const std::string& beforeUpstreams,
                     const std::string& beforeLocalDNS, SyncApplyResult& res) {
    // Starts as the old text, so under Keep the comparison below finds no change and nothing is
    // written.
    std::string upstreams = beforeUpstreams;
    if (checked.upstreams == UpstreamsAction::Store) {
        upstreams = base::dumpJson(base::Json(checked.upstreamList));
        // Filled only on Store, which lets the caller tell a new list, even an empty one, from a
        // removed one.
        res.Upstreams = checked.upstreamList;
        if (auto s = putSetting(tx, kUpstreamsKey, upstreams); !s) return s;
    } else if (checked.upstreams == UpstreamsAction::Delete) {
        upstreams.clear();
        if (auto s = deleteSetting(tx, kUpstreamsKey); !s) return s;
    }
    // Compares JSON text, with an empty string for "no row". Deleting where nothing was saved is
    // thus no change, while storing [] where nothing was saved is one.
    res.UpstreamsChanged = upstreams != beforeUpstreams;

    const std::string localDNS = checked.localDNS.value_or("");
    auto s = localDNS.empty() ? deleteSetting(tx, kLocalDNSKey) : putSetting(tx, kLocalDNSKey, localDNS);
    if (!s) return s;
    res.LocalDNSChanged = localDNS != beforeLocalDNS;
    return {};
}

}  // namespace

bool validClientID(std::string_view id) {
    // Upper-case letters fail the test below, so one id cannot arrive in two spellings. "c1c1c1c"
    // fails on length with 7 characters.
    if (id.size() < 8 || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || ch == '-';
    });
}

// Reads each part through the store's own readers, and the first failed read ends the export, so a
// partial bundle, which a replica would take for deletions, is not returned.
Result<SyncBundle> Store::ExportSyncBundle() {
    SyncBundle b{.Format = std::string(SyncFormat), .Version = SyncVersion};

    auto lists = UserLists();
    if (!lists) return fail(lists.error());
    for (const auto& l : *lists) b.Lists.push_back({l.URL, l.Enabled});
    // Rows come in no promised order, and the revision is a hash over the encoded sequence;
    // without this sort and those below, the same policy could get different revisions.
    std::sort(b.Lists.begin(), b.Lists.end(), [](const auto& x, const auto& y) { return x.URL < y.URL; });

    auto states = CategoryStates();
    if (!states) return fail(states.error());
    for (const auto& [id, s] : *states) {
        ExportCategory c{s.ID, s.Enabled, s.Global, s.Clients};
        std::sort(c.Clients.begin(), c.Clients.end());
        b.Categories.push_back(std::move(c));
    }
    std::sort(b.Categories.begin(), b.Categories.end(), [](const auto& x, const auto& y) { return x.ID < y.ID; });

    auto rules = Rules();
    if (!rules) return fail(rules.error());
    for (const auto& r : *rules) {
        ExportRule e{r.Domain, r.Kind, r.Global, r.Clients};
        std::sort(e.Clients.begin(), e.Clients.end());
        b.Rules.push_back(std::move(e));
    }
    // The domain alone does not identify a rule, since an allow and a deny may share it, so the
    // kind breaks the tie: "ads.example" allow sorts before "ads.example" deny.
    std::sort(b.Rules.begin(), b.Rules.end(), [](const auto& x, const auto& y) {
        return std::tie(x.Domain, x.Kind) < std::tie(y.Domain, y.Kind);
    });

    auto clients = Clients();
    if (!clients) return fail(clients.error());
    for (const auto& c : *clients) {
        // An automatic client that never enrolled and is still named after
        // its only address is the registry's bookkeeping, not policy.
        if (c.Auto && !c.Enrolled && (c.Name.empty() || (c.IPs.size() == 1 && c.Name == c.IPs[0])))
            continue;
        ExportClient e{c.ID, c.Name, c.IPs};
        std::sort(e.IPs.begin(), e.IPs.end());
        b.Clients.push_back(std::move(e));
    }
    std::sort(b.Clients.begin(), b.Clients.end(), [](const auto& x, const auto& y) { return x.ID < y.ID; });

    // A saved empty list is sent as [] (it is in force), no saved list as none.
    auto upstreams = Upstreams();
    if (!upstreams) return fail(upstreams.error());
    if (upstreams->Saved) b.Upstreams = upstreams->List;

    auto localDNS = Setting(kLocalDNSKey);
    if (!localDNS) return fail(localDNS.error());
    // Blank text or text that is not JSON is sent as no value at all, and a replica then removes
    // its own.
    b.LocalDNS = jsonValue(*localDNS);

    // Must come last, after all fields are set and sorted, since the hash covers everything but
    // the revision itself.
    b.Revision = computeBundleRevision(b);
    return b;
}

// The gate lets an empty format and any version up to SyncVersion through, so a
// default-constructed bundle is accepted, and it clears the carried policy. bundle.Revision is not
// compared with the content here.
Result<SyncApplyResult> Store::ApplySyncBundle(const SyncBundle& bundle, const SyncValidators& validators) {
    if (!bundle.Format.empty() && bundle.Format != SyncFormat)
        return fail(fmt::format("unexpected sync format {}", base::quote(bundle.Format)));
    if (bundle.Version > SyncVersion)
        return fail(fmt::format("sync bundle version {} is newer than supported ({})", bundle.Version,
                                SyncVersion));
    // An unset std::function throws when called, so both are required up front, even if the bundle
    // has no rules and no upstreams.
    if (!validators.Upstreams || !validators.Rule) return fail("sync bundle: validators not set");

    CheckedBundle checked = checkBundle(bundle, validators);
    SyncApplyResult res;
    res.Rejected = std::move(checked.rejected);

    // The before-image; a failed read counts as empty.
    std::map<std::string, bool> beforeLists;
    if (auto lists = UserLists()) {
        for (const auto& l : *lists) beforeLists[l.URL] = l.Enabled;
    }
    // Category state is compared as JSON text, which covers each field that toJson writes without
    // a comparison of its own.
    auto statesText = [this] {
        auto states = CategoryStates();
        return states ? base::dumpJson(toJson(*states)) : std::string();
    };
    const std::string beforeStates = statesText();
    const std::string beforeUpstreams = Setting(kUpstreamsKey).value_or("");
    // Trimmed because jsonValue trims the incoming text; otherwise a stored value with outer
    // spaces would be reported as changed although the JSON is the same.
    const std::string beforeLocalDNS(base::trim(Setting(kLocalDNSKey).value_or("")));

    std::set<std::string> unbound, bound;
    // Results are written into res and the two address sets as the work proceeds, but they count
    // only if the transaction succeeds: on failure the function returns the error and drops them.
    auto st = WithTx([&](Tx& tx) -> Status {
        if (auto s = applyLists(tx, checked.lists, res.ListsChanged); !s) return s;
        res.Lists = static_cast<int>(checked.lists.size());
        std::map<std::string, bool> after;
        for (const auto& l : checked.lists) after[l.URL] = l.Enabled;
        // Map comparison catches an added URL, a removed one and a flipped flag alike, and ignores
        // order: {a: off, b: on} against {a: on, b: on} is a change.
        if (after != beforeLists) res.ListsChanged = true;

        if (auto s = applyClients(tx, checked.clients, unbound, bound); !s) return s;
        res.Clients = static_cast<int>(checked.clients.size());
        if (auto s = applyCategories(tx, checked.categories); !s) return s;
        res.Categories = static_cast<int>(checked.categories.size());
        if (auto s = applyRules(tx, checked.rules); !s) return s;
        res.Rules = static_cast<int>(checked.rules.size());

        return applySettings(tx, checked, beforeUpstreams, beforeLocalDNS, res);
    });
    if (!st) return fail(st.error());

    // Runs only after the transaction succeeded, so a failed apply leaves the marks matching the
    // addresses still stored. The sets are disjoint here, so the order of the two loops does not
    // matter.
    for (const auto& ip : unbound) markKnown(ip, false);
    for (const auto& ip : bound) markKnown(ip, true);
    // applyCategories reports no changes itself, so altered scopes, dropped feeds and flipped feed
    // flags are noticed by reading the states again after the commit.
    if (statesText() != beforeStates) res.ListsChanged = true;
    if (!res.Rejected.empty())
        base::logf("sync bundle: skipped {} invalid entries: {}", res.Rejected.size(),
                   fmt::join(res.Rejected, "; "));
    return res;
}

}  // namespace wardlet::store
