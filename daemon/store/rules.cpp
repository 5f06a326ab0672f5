/*
 * Keeps rules keyed by domain and kind in rules_v2, and the clients each is linked to in
 * rule_clients. Reads join the two tables in memory and can then be rendered as JSON. Writes run
 * inside WithTx, and those that take clients to link check the ids first. The automatic column
 * separates rules added by AddAutomaticRule, which are pruned by age, from rules a user has set or
 * edited, which are not. Deletions clear a rule's links before the rule itself.
 */
#include "store/rules.hpp"

#include <unordered_map>

#include "store/clients.hpp"
#include "store/statements.hpp"
#include "store/store.hpp"

namespace wardlet::store {
namespace {

// Every id must name a client; checked before anything is written.
Status requireClients(Tx& tx, std::span<const std::string> ids) {
    for (const auto& id : ids) {
        auto exists = clientExists(tx, id);
        if (!exists) return fail(exists.error());
        if (!*exists) return fail(ErrUnknownClient);
    }
    return {};
}

// OR IGNORE lets a caller pass a client that is already linked, so linking adds to the existing
// set and never replaces it.
Status linkClients(Tx& tx, std::int64_t rule, std::span<const std::string> ids) {
    for (const auto& id : ids) {
        auto r = runSql(tx, "INSERT OR IGNORE INTO rule_clients(rule_id, client_id) VALUES(?, ?)",
                        rule, id);
        if (!r) return fail(r.error());
    }
    return {};
}

}  // namespace

// The automatic flag is not part of the output, nor does Rules() read it.
base::OrderedJson toJson(const Rule& r) {
    return base::OrderedJson{{"id", r.ID},
                             {"domain", r.Domain},
                             {"kind", r.Kind},
                             {"global", r.Global},
                             {"clients", r.Clients}};
}

base::OrderedJson toJson(const std::vector<Rule>& rules) {
    auto arr = base::OrderedJson::array();
    for (const auto& r : rules) arr.push_back(toJson(r));
    return arr;
}

Result<std::vector<Rule>> Store::Rules() {
    return WithWriter([](sqlite::Db& db) -> Result<std::vector<Rule>> {
        auto rows =
            db.Prepare("SELECT id, domain, kind, global FROM rules_v2 ORDER BY kind, domain");
        if (!rows) return fail(rows.error());
        std::vector<Rule> out;
        // Maps a rule id to its index in out. An index stays valid when push_back reallocates the
        // vector, where a pointer to the element would not.
        std::unordered_map<std::int64_t, std::size_t> at;
        auto st = eachRow(*rows, [&](sqlite::Stmt& r) {
            at.emplace(r.Int(0), out.size());
            out.push_back(Rule{
                .ID = r.Int(0), .Domain = r.Text(1), .Kind = r.Text(2), .Global = r.Int(3) == 1});
        });
        if (!st) return fail(st.error());
        // Ordering by client_id here gives each rule's Clients in sorted order, even though links
        // of different rules arrive interleaved. A rule without links keeps an empty list.
        auto links = db.Prepare("SELECT rule_id, client_id FROM rule_clients ORDER BY client_id");
        if (!links) return fail(links.error());
        st = eachRow(*links, [&](sqlite::Stmt& r) {
            // A link whose rule was not read above is skipped.
            if (auto it = at.find(r.Int(0)); it != at.end())
                out[it->second].Clients.push_back(r.Text(1));
        });
        if (!st) return fail(st.error());
        return out;
    });
}

// Creates the rule or widens the existing one, and returns its id either way. The global flag is
// ORed in and clients are only added, so calling with global false on a global rule leaves it
// global. Narrowing goes through PatchRule.
Result<std::int64_t> Store::UpsertRule(std::string_view domain, std::string_view kind, bool global,
                                       std::span<const std::string> clients) {
    return WithTx([&](Tx& tx) -> Result<std::int64_t> {
        if (auto st = requireClients(tx, clients); !st) return fail(st.error());
        // A new rule starts non-global; an existing one is only widened. Only
        // the (text, kind) conflict is ignored: OR IGNORE would also swallow
        // the table's check on kinds and turn a bad kind into "not found".
        auto r = runSql(tx,
                        "INSERT INTO rules_v2(domain, kind, global) VALUES(?, ?, 0) "
                        "ON CONFLICT(domain, kind) DO NOTHING",
                        domain, kind);
        if (!r) return fail(r.error());
        // The id is looked up by its key because the insert may have done nothing, in which case
        // no new row id exists to use.
        auto sel =
            prepareBound(tx, "SELECT id FROM rules_v2 WHERE domain=? AND kind=?", domain, kind);
        if (!sel) return fail(sel.error());
        if (auto st = StepRow(*sel); !st) return fail(st.error());
        const std::int64_t id = sel->Int(0);
        // The user's rule now, whoever added it first.
        r = runSql(tx, "UPDATE rules_v2 SET automatic=0, global=global OR ? WHERE id=?", global, id);
        if (!r) return fail(r.error());
        if (auto st = linkClients(tx, id, clients); !st) return fail(st.error());
        return id;
    });
}

Status Store::AddAutomaticRule(std::string_view domain, std::int64_t keep) {
    return WithTx([&](Tx& tx) -> Status {
        // A rule of the user's for the name stays theirs.
        auto r = runSql(tx,
                        "INSERT INTO rules_v2(domain, kind, global, automatic) VALUES(?, 'deny', 1, 1) "
                        "ON CONFLICT(domain, kind) DO NOTHING",
                        domain);
        if (!r) return fail(r.error());
        // Zero changed rows means the domain already has a deny rule. No automatic rule was added,
        // so there is nothing to prune.
        if (*r == 0) return {};
        // Beyond keep, the oldest automatic rules go; at the limit that is one
        // row, found through the index of automatic rules.
        constexpr std::string_view kOld =
            "(SELECT id FROM rules_v2 WHERE automatic=1 AND id <= "
            "(SELECT id FROM rules_v2 WHERE automatic=1 ORDER BY id DESC LIMIT 1 OFFSET ?))";
        // Links must go first: both statements evaluate the same subquery on rules_v2, and once
        // the old rules were deleted it would no longer find their ids, leaving their links
        // behind.
        for (std::string_view sql : {"DELETE FROM rule_clients WHERE rule_id IN ", "DELETE FROM rules_v2 WHERE id IN "}) {
            if (auto d = runSql(tx, std::string(sql) + std::string(kOld), keep); !d) return fail(d.error());
        }
        return {};
    });
}

// Unlike UpsertRule, this can turn global off; an empty optional leaves it as it is. Even a call
// that changes nothing else clears automatic, which takes the rule out of pruning.
Status Store::PatchRule(std::int64_t id, std::optional<bool> global,
                        std::span<const std::string> add, std::span<const std::string> remove) {
    return WithTx([&](Tx& tx) -> Status {
        auto sel = prepareBound(tx, "SELECT 1 FROM rules_v2 WHERE id=?", id);
        if (!sel) return fail(sel.error());
        if (auto st = StepRow(*sel); !st) return st;
        if (auto st = requireClients(tx, add); !st) return st;
        if (global) {
            auto r = runSql(tx, "UPDATE rules_v2 SET global=? WHERE id=?", *global, id);
            if (!r) return fail(r.error());
        }
        // An edited rule is the user's own.
        if (auto r = runSql(tx, "UPDATE rules_v2 SET automatic=0 WHERE id=?", id); !r) return fail(r.error());
        if (auto st = linkClients(tx, id, add); !st) return st;
        // Removal runs after adding, so a client in both lists ends up unlinked. Ids here are not
        // checked, and one that is not linked is no error. The rule stays even if its last client
        // goes, unlike in RemoveClientFromRule.
        for (const auto& client : remove) {
            auto r =
                runSql(tx, "DELETE FROM rule_clients WHERE rule_id=? AND client_id=?", id, client);
            if (!r) return fail(r.error());
        }
        return {};
    });
}

// Changed rows are not counted, so deleting an unknown id succeeds.
Status Store::DeleteRule(std::int64_t id) {
    return WithTx([&](Tx& tx) -> Status {
        for (std::string_view sql :
             {"DELETE FROM rule_clients WHERE rule_id=?", "DELETE FROM rules_v2 WHERE id=?"}) {
            if (auto r = runSql(tx, sql, id); !r) return fail(r.error());
        }
        return {};
    });
}

// Returns true when the rule itself was deleted along with its last link, false when other clients
// remain. With two clients linked, the first removal gives false and the second true.
Result<bool> Store::RemoveClientFromRule(std::int64_t id, std::string_view client) {
    return WithTx([&](Tx& tx) -> Result<bool> {
        auto sel = prepareBound(tx, "SELECT global FROM rules_v2 WHERE id=?", id);
        if (!sel) return fail(sel.error());
        if (auto st = StepRow(*sel); !st) return fail(st.error());
        // A global rule is refused before any link is touched, so the deletion of an emptied rule
        // below can only reach non-global ones.
        if (sel->Int(0) == 1) return fail(ErrGlobalRule);
        auto r = runSql(tx, "DELETE FROM rule_clients WHERE rule_id=? AND client_id=?", id, client);
        if (!r) return fail(r.error());
        // Stopping here when the client was not linked also keeps a rule that had no links to
        // begin with from being deleted below.
        if (*r == 0) return fail(ErrNotFound);
        auto left = prepareBound(tx, "SELECT COUNT(*) FROM rule_clients WHERE rule_id=?", id);
        if (!left) return fail(left.error());
        if (auto st = StepRow(*left); !st) return fail(st.error());
        if (left->Int(0) > 0) return false;
        // The last linked client is gone: the rule would apply to nobody.
        r = runSql(tx, "DELETE FROM rules_v2 WHERE id=?", id);
        if (!r) return fail(r.error());
        return true;
    });
}

}  // namespace wardlet::store
