/*
 * Stores blocklist sources and category settings in the lists, category_scopes and
 * category_clients tables, and turns their rows into structs and JSON. User sources and category
 * feeds share the lists table, told apart by the category column, and a URL can occur there once.
 * Reads and single-statement writes go through WithWriter, while category changes run in WithTx
 * because they touch several tables that have to agree. SetCategory and SyncCategoryFeeds both end
 * in syncCategoryListsTx, which aligns the stored feeds with the given ones. A category's state is
 * not stored whole but put together from the three tables on each read.
 */
#include "store/lists.hpp"

#include <unordered_set>

#include "base/strings.hpp"
#include "store/statements.hpp"
#include "store/store.hpp"

namespace wardlet::store {
namespace {

// The column order is fixed by the indices 0 to 8 that queryLists reads. COALESCE turns a NULL
// category, etag or last_modified into empty text.
constexpr std::string_view kListColumns =
    "SELECT id, url, enabled, count, updated, error, COALESCE(category,''), COALESCE(etag,''), "
    "COALESCE(last_modified,'') FROM lists ";

// The sources that meet condition (a WHERE clause or nothing), by id.
template <class Conn>
Result<std::vector<List>> queryLists(Conn& conn, std::string_view condition) {
    // condition becomes part of the SQL text and nothing is bound to it, so it has to be a
    // complete clause without placeholders.
    auto stmt = conn.Prepare(std::string(kListColumns) + std::string(condition) + " ORDER BY id");
    if (!stmt) return fail(stmt.error());
    std::vector<List> out;
    auto st = eachRow(*stmt, [&](sqlite::Stmt& r) {
        out.push_back(List{.ID = r.Int(0),
                           .URL = r.Text(1),
                           .Enabled = r.Int(2) == 1,
                           .Count = r.Int(3),
                           .Updated = r.Int(4),
                           .Error = r.Text(5),
                           .Category = r.Text(6),
                           .ETag = r.Text(7),
                           .LastModified = r.Text(8)});
    });
    if (!st) return fail(st.error());
    return out;
}

// NULL and empty text both mark a user source. The two clauses are exact opposites, so a row falls
// under one or the other and never both.
constexpr std::string_view kUserLists = "WHERE COALESCE(category,'')=''";
constexpr std::string_view kCategoryLists = "WHERE COALESCE(category,'')!=''";

// Works in three passes whose order matters: scope rows create the states, client rows attach to
// them, and list rows then add totals. Clients come before lists, so a category known only from
// its lists has no clients.
template <class Conn>
Result<CategoryStateMap> categoryStates(Conn& conn) {
    CategoryStateMap states;
    auto scopes = conn.Prepare("SELECT category, enabled, global FROM category_scopes");
    if (!scopes) return fail(scopes.error());
    auto st = eachRow(*scopes, [&](sqlite::Stmt& r) {
        auto id = r.Text(0);
        states[id] = CategoryState{.ID = id, .Enabled = r.Int(1) == 1, .Global = r.Int(2) == 1};
    });
    if (!st) return fail(st.error());

    auto clients =
        conn.Prepare("SELECT category, client_id FROM category_clients ORDER BY client_id");
    if (!clients) return fail(clients.error());
    st = eachRow(*clients, [&](sqlite::Stmt& r) {
        // A client row whose category has no scope row is skipped rather than creating a state.
        if (auto it = states.find(r.Text(0)); it != states.end())
            it->second.Clients.push_back(r.Text(1));
    });
    if (!st) return fail(st.error());

    auto lists = queryLists(conn, kCategoryLists);
    if (!lists) return fail(lists.error());
    for (auto& l : *lists) {
        auto [it, added] = states.try_emplace(l.Category);
        auto& state = it->second;
        // A category known only from its lists (no scope row) applies to
        // everyone and is on as its first list is.
        if (added) state = CategoryState{.ID = l.Category, .Enabled = l.Enabled, .Global = true};
        // Only enabled lists count: with 100 names in an enabled list and 50 in a disabled one,
        // Count is 100. Error keeps the first non-empty one in id order.
        if (l.Enabled) {
            state.Count += l.Count;
            state.ListIDs.push_back(l.ID);
            if (state.Error.empty()) state.Error = l.Error;
        }
        // Disabled lists take part here, so Updated is the latest time over all lists of the
        // category.
        state.Updated = std::max(state.Updated, l.Updated);
    }
    return states;
}

// Drops the number and keeps only success or failure; a result of 0 is a success too.
Status asStatus(const Result<int>& r) {
    if (!r) return fail(r.error());
    return {};
}

// Feed URLs trimmed, blank ones dropped.
std::vector<std::string> cleanFeeds(std::span<const std::string> feeds) {
    std::vector<std::string> out;
    for (const auto& f : feeds) {
        auto t = base::trim(f);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

}  // namespace

base::OrderedJson toJson(const List& l) {
    base::OrderedJson j{{"id", l.ID},       {"url", l.URL},         {"enabled", l.Enabled},
                        {"count", l.Count}, {"updated", l.Updated}, {"error", l.Error}};
    // The key is present only for category feeds. ETag and LastModified are not put into the JSON
    // at all.
    if (!l.Category.empty()) j["category"] = l.Category;
    return j;
}

base::OrderedJson toJson(const std::vector<List>& lists) {
    // Starting from an explicit array makes an empty vector come out as [] and not as null.
    auto arr = base::OrderedJson::array();
    for (const auto& l : lists) arr.push_back(toJson(l));
    return arr;
}

base::OrderedJson toJson(const CategoryState& c) {
    return base::OrderedJson{{"id", c.ID},           {"enabled", c.Enabled}, {"global", c.Global},
                             {"clients", c.Clients}, {"count", c.Count},     {"updated", c.Updated},
                             {"error", c.Error}};
}

base::OrderedJson toJson(const CategoryStateMap& states) {
    auto obj = base::OrderedJson::object();
    for (const auto& [id, state] : states) obj[id] = toJson(state);
    return obj;
}

// Makes the category's rows match feeds: upserts each URL, then deletes the rows whose URL is no
// longer wanted. With a and b stored and b and c given, c is inserted, b updated and a deleted.
// Empty feeds remove all rows of the category. It needs the caller's transaction, since a stop
// halfway would leave a mixed set.
Status syncCategoryListsTx(Tx& tx, std::string_view id, std::span<const std::string> feeds,
                           bool enabled) {
    auto urls = cleanFeeds(feeds);
    // A URL that already belongs to the user or to another category fails the WHERE and stays as
    // it is. For the category's own row only enabled and error change, so its count, time, etag
    // and last_modified survive.
    auto upsert = tx.Prepare(
        "INSERT INTO lists(url, enabled, category) VALUES(?, ?, ?) "
        "ON CONFLICT(url) DO UPDATE SET enabled=excluded.enabled, error='' "
        "WHERE lists.category=excluded.category");
    if (!upsert) return fail(upsert.error());
    for (const auto& url : urls) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        upsert->Reset();
        if (auto st = upsert->BindAll(url, enabled, id).Run(); !st) return st;
    }

    const std::unordered_set<std::string> wanted(urls.begin(), urls.end());
    auto owned = prepareBound(tx, "SELECT id, url FROM lists WHERE category=?", id);
    if (!owned) return fail(owned.error());
    // Ids are collected first and deleted afterwards, so the table does not change under the
    // running SELECT.
    std::vector<std::int64_t> stale;
    auto st = eachRow(*owned, [&](sqlite::Stmt& r) {
        if (!wanted.contains(r.Text(1))) stale.push_back(r.Int(0));
    });
    if (!st) return st;
    for (auto listID : stale) {
        if (auto r = runSql(tx, "DELETE FROM lists WHERE id=?", listID); !r) return fail(r.error());
    }
    return {};
}

Result<std::vector<List>> Store::Lists() {
    return WithWriter([](sqlite::Db& db) { return queryLists(db, ""); });
}

Result<std::vector<List>> Store::UserLists() {
    return WithWriter([](sqlite::Db& db) { return queryLists(db, kUserLists); });
}

Status Store::AddList(std::string_view url) {
    auto u = base::trim(url);
    if (u.empty()) return fail("empty list URL");
    return WithWriter([&](sqlite::Db& db) {
        // A URL already in the table, even as a category feed, is left unchanged and still gives
        // success. Beyond the trim the text is stored as passed; its case is not folded here.
        return asStatus(runSql(db, "INSERT OR IGNORE INTO lists(url, enabled) VALUES(?, 1)", u));
    });
}

Status Store::SetListEnabled(std::int64_t id, bool enabled) {
    return WithWriter([&](sqlite::Db& db) {
        return asStatus(runSql(db, "UPDATE lists SET enabled=? WHERE id=?", enabled, id));
    });
}

Status Store::DeleteList(std::int64_t id) {
    return WithWriter(
        [&](sqlite::Db& db) { return asStatus(runSql(db, "DELETE FROM lists WHERE id=?", id)); });
}

Status Store::UpdateListResultWithMeta(std::int64_t id, std::int64_t count, std::string_view etag,
                                       std::string_view lastModified, std::string_view error) {
    // The time is taken before the writer is requested, so waiting for it does not shift the
    // timestamp. updated also moves when error is set, and the passed etag and lastModified
    // replace the old ones even if empty.
    auto now = unixSeconds(clock_);
    return WithWriter([&](sqlite::Db& db) {
        return asStatus(runSql(
            db, "UPDATE lists SET count=?, updated=?, error=?, etag=?, last_modified=? WHERE id=?",
            count, now, error, etag, lastModified, id));
    });
}

Status Store::SeedListCount(std::int64_t id, std::int64_t count) {
    return WithWriter([&](sqlite::Db& db) {
        // Leaves updated alone, so a seeded count does not look like a fresh update.
        return asStatus(runSql(db, "UPDATE lists SET count=?, error='' WHERE id=?", count, id));
    });
}

Status Store::TouchListUpdated(std::int64_t id) {
    auto now = unixSeconds(clock_);
    return WithWriter([&](sqlite::Db& db) {
        // Count, etag and last_modified keep their values; only the time moves and the error is
        // cleared.
        return asStatus(runSql(db, "UPDATE lists SET updated=?, error='' WHERE id=?", now, id));
    });
}

Result<CategoryStateMap> Store::CategoryStates() {
    return WithWriter([](sqlite::Db& db) { return categoryStates(db); });
}

Status Store::SetCategory(std::string_view id, std::span<const std::string> feeds, bool enabled,
                          bool global, std::span<const std::string> clients) {
    return WithTx([&](Tx& tx) -> Status {
        auto r = runSql(tx,
                        "INSERT INTO category_scopes(category, enabled, global) VALUES(?, ?, ?) "
                        "ON CONFLICT(category) DO UPDATE SET enabled=excluded.enabled, "
                        "global=excluded.global",
                        id, enabled, global);
        if (!r) return fail(r.error());
        // The old clients go in every case, so switching a category to global forgets them, and
        // switching back needs the full list again.
        r = runSql(tx, "DELETE FROM category_clients WHERE category=?", id);
        if (!r) return fail(r.error());
        if (!global) {
            for (const auto& c : clients) {
                auto client = base::trim(c);
                if (client.empty()) continue;
                r = runSql(
                    tx, "INSERT OR IGNORE INTO category_clients(category, client_id) VALUES(?, ?)",
                    id, client);
                if (!r) return fail(r.error());
            }
        }
        return syncCategoryListsTx(tx, id, feeds, enabled);
    });
}

Status Store::SyncCategoryFeeds(std::string_view id, std::span<const std::string> feeds) {
    // The scope row is read inside the transaction, so a concurrent change of
    // the category cannot slip between the read and the alignment.
    return WithTx([&](Tx& tx) -> Status {
        auto scope = prepareBound(tx, "SELECT enabled FROM category_scopes WHERE category=?", id);
        if (!scope) return fail(scope.error());
        auto row = scope->Step();
        if (!row) return fail(row.error());
        if (!*row) return {};  // never configured: nothing to align
        // Feeds take the stored switch, so aligning them never turns a disabled category on.
        return syncCategoryListsTx(tx, id, feeds, scope->Int(0) == 1);
    });
}

}  // namespace wardlet::store
