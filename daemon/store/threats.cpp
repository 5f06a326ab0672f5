/*
 * Keeps threat events and cached per-domain AI results in SQLite tables. Each store method here
 * does its database work, reads included, inside a WithWriter callback that prepares, binds and
 * steps a statement and returns the first failure. Optional filters become SQL text holding only
 * placeholders, while their values gather in a list in the same order, so the two must be changed
 * together. Times are stored and compared as Unix milliseconds, with the current time taken from
 * the store's clock.
 */
#include "store/threats.hpp"

#include <optional>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "store/store.hpp"

namespace wardlet::store {
namespace {

// readEvent takes these columns by position, so a change of order here needs the same change
// there.
constexpr std::string_view kEventColumns =
    "SELECT id, ts, domain, apex, client, kind, score, action, reasons, ai_verdict, status "
    "FROM threat_events";

std::int64_t unixMillis(base::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The stored reasons never fail a read: anything but a list of texts is none.
std::vector<std::string> decodeReasons(std::string_view text) {
    auto json = base::parseJson(text);
    if (!json || !json->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& item : *json) {
        // One item that is not a text drops the whole list: ["a", 1] reads as no reasons, not as
        // "a" alone.
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The statement must stand on a row selected with kEventColumns; the indexes follow that list.
ThreatEvent readEvent(const sqlite::Stmt& s) {
    return ThreatEvent{
        .ID = s.Int(0),
        .TS = s.Int(1),
        .Domain = s.Text(2),
        .Apex = s.Text(3),
        .Client = s.Text(4),
        .Kind = s.Text(5),
        .Score = static_cast<int>(s.Int(6)),
        .Action = s.Text(7),
        .Reasons = decodeReasons(s.Text(8)),
        .AIVerdict = s.Text(9),
        .Status = s.Text(10),
    };
}

// "client IN (?,?...)" for a present, non-empty filter; its addresses are
// bound last.
std::string clientCondition(const std::vector<std::string>& clients) {
    // Two addresses give "client IN (?,?)". Callers return early on an empty list, so at least one
    // placeholder is written.
    std::string sql = "client IN (";
    for (std::size_t i = 0; i < clients.size(); ++i) sql += i ? ",?" : "?";
    return sql + ")";
}

// SQLite numbers parameters from 1, so args[i] goes to first + i: three texts with first = 2 fill
// parameters 2, 3 and 4.
void bindTexts(sqlite::Stmt& stmt, const std::vector<std::string>& args, int first = 1) {
    for (std::size_t i = 0; i < args.size(); ++i) stmt.Bind(first + static_cast<int>(i), args[i]);
}

// The count sql gives, with since (when given) bound first and args after it.
Result<std::int64_t> countWhere(sqlite::Db& db, const std::string& sql,
                                const std::vector<std::string>& args, std::optional<std::int64_t> since) {
    auto stmt = db.Prepare(sql);
    if (!stmt) return fail(stmt.error());
    int next = 1;
    // With since given, the texts move up by one; the SQL must then have its time placeholder
    // before all others.
    if (since) stmt->Bind(next++, *since);
    bindTexts(*stmt, args, next);
    // A COUNT without GROUP BY yields a row even when nothing matches, so zero arrives as a value
    // and not as a missing row.
    if (auto st = StepRow(*stmt); !st) return fail(st.error());
    return stmt->Int(0);
}

// Name normalisation of the cache key.
std::string cacheKey(std::string_view domain) {
    // " Example.COM. " becomes "example.com". Trimming comes first so that the dot is the last
    // character, and only one dot goes: "a.." keeps its first. Reads and writes of the cache both
    // use this key, so a change here strands the entries stored under the old form.
    auto d = base::trim(domain);
    if (!d.empty() && d.back() == '.') d.remove_suffix(1);
    return base::toLower(d);
}

}  // namespace

base::OrderedJson toJson(const ThreatEvent& e) {
    base::OrderedJson j;
    j["id"] = e.ID;
    j["ts"] = e.TS;
    j["domain"] = e.Domain;
    j["apex"] = e.Apex;
    j["client"] = e.Client;
    j["kind"] = e.Kind;
    j["score"] = e.Score;
    j["action"] = e.Action;
    j["reasons"] = base::OrderedJson(e.Reasons);  // [] when there are none
    // The key is left out when there is no verdict, so readers must not expect it.
    if (!e.AIVerdict.empty()) j["ai_verdict"] = e.AIVerdict;
    j["status"] = e.Status;
    return j;
}

base::OrderedJson toJson(const ThreatSummary& s) {
    base::OrderedJson j;
    j["open"] = s.Open;
    j["auto_blocked"] = s.AutoBlocked;
    j["total_24h"] = s.Total24h;
    j["affected_clients"] = s.AffectedClients;
    // Set before the loop so that a summary without kinds still gives an empty object.
    j["by_kind"] = base::OrderedJson::object();
    for (const auto& [kind, n] : s.ByKind) j["by_kind"][kind] = n;
    return j;
}

// Gives the id of the new row; the ID in e is not used. A TS of 0 counts as unset and is replaced
// by the clock's time.
Result<std::int64_t> Store::InsertThreatEvent(const ThreatEvent& e) {
    const std::int64_t ts = e.TS != 0 ? e.TS : unixMillis(clock_.Now());
    // Stored as a JSON array of texts, the one form decodeReasons accepts.
    const std::string reasons = base::dumpJson(base::Json(e.Reasons));
    return WithWriter([&](sqlite::Db& db) -> Result<std::int64_t> {
        auto stmt = db.Prepare(
            "INSERT INTO threat_events(ts, domain, apex, client, kind, score, action, reasons, "
            "ai_verdict, status) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (!stmt) return fail(stmt.error());
        // The values follow the column list of the INSERT. An empty action is stored as "alerted"
        // and an empty status as "open".
        stmt->BindAll(ts, e.Domain, e.Apex, e.Client, e.Kind, e.Score,
                      e.Action.empty() ? std::string("alerted") : e.Action,
                      reasons, e.AIVerdict,
                      e.Status.empty() ? std::string("open") : e.Status);
        if (auto st = stmt->Run(); !st) return fail(st.error());
        // Read within the same callback, before another insert on this connection can replace the
        // value.
        return db.LastInsertRowid();
    });
}

// An unknown id is not an error: it gives an empty optional, while an error means the read itself
// failed.
Result<std::optional<ThreatEvent>> Store::ThreatEventByID(std::int64_t id) {
    return WithWriter([&](sqlite::Db& db) -> Result<std::optional<ThreatEvent>> {
        auto stmt = db.Prepare(std::string(kEventColumns) + " WHERE id=?");
        if (!stmt) return fail(stmt.error());
        stmt->Bind(1, id);
        auto row = stmt->Step();
        if (!row) return fail(row.error());
        if (!*row) return std::optional<ThreatEvent>();
        return readEvent(*stmt);
    });
}

// Total counts all rows that match the filters, while Events holds only the page cut out by limit
// and offset.
Result<ThreatPage> Store::ListThreatEvents(std::string_view kind, std::string_view status,
                                           std::string_view search, const ClientFilter& clients,
                                           int limit, int offset) {
    // A limit out of range falls back to 50 and is not clamped: 0 and 500 both give 50.
    if (limit < 1 || limit > 200) limit = 50;
    if (offset < 0) offset = 0;

    std::vector<std::string> conds;
    std::vector<std::string> args;
    // For kind and status alike, an empty text and "all" both mean no condition.
    if (!kind.empty() && kind != "all") {
        conds.emplace_back("kind = ?");
        args.emplace_back(kind);
    }
    if (!status.empty() && status != "all") {
        conds.emplace_back("status = ?");
        args.emplace_back(status);
    }
    if (auto text = base::toLower(base::trim(search)); !text.empty()) {
        conds.emplace_back("(domain LIKE ? OR apex LIKE ? OR client LIKE ?)");
        const std::string pattern = "%" + text + "%";
        // One copy of the pattern for each of the three placeholders in the condition.
        args.insert(args.end(), 3, pattern);
    }
    if (clients) {
        // A filter that is absent lets every client through; one that is present but empty matches
        // none, so the page is empty without a query.
        if (clients->empty()) return ThreatPage{};
        conds.push_back(clientCondition(*clients));
        args.insert(args.end(), clients->begin(), clients->end());
    }
    std::string where;
    // Kind and status together give " WHERE kind = ? AND status = ?"; no conditions leave the text
    // empty. The leading space lets it follow the table name directly.
    for (std::size_t i = 0; i < conds.size(); ++i) where += (i ? " AND " : " WHERE ") + conds[i];

    return WithWriter([&](sqlite::Db& db) -> Result<ThreatPage> {
        ThreatPage page;
        auto total = countWhere(db, "SELECT COUNT(*) FROM threat_events" + where, args, std::nullopt);
        if (!total) return fail(total.error());
        page.Total = *total;

        // The id breaks ties between events of the same millisecond, so rows keep a definite order
        // from page to page.
        auto stmt = db.Prepare(std::string(kEventColumns) + where +
                               " ORDER BY ts DESC, id DESC LIMIT ? OFFSET ?");
        if (!stmt) return fail(stmt.error());
        bindTexts(*stmt, args);
        const int n = static_cast<int>(args.size());
        // Limit and offset come after the filter values: with four of those they are parameters 5
        // and 6.
        stmt->Bind(n + 1, limit).Bind(n + 2, offset);
        for (;;) {
            auto row = stmt->Step();
            if (!row) return fail(row.error());
            if (!*row) break;
            page.Events.push_back(readEvent(*stmt));
        }
        return page;
    });
}

// Replaces both columns at once, so a caller changing one must pass the other's present value too.
// An id without a row changes nothing, and the result does not tell.
Status Store::UpdateThreatEventAction(std::int64_t id, std::string_view action,
                                      std::string_view status) {
    return WithWriter([&](sqlite::Db& db) -> Status {
        auto stmt = db.Prepare("UPDATE threat_events SET action=?, status=? WHERE id=?");
        if (!stmt) return fail(stmt.error());
        return stmt->BindAll(action, status, id).Run();
    });
}

// Touches the verdict alone; the event's action and status stay as they are.
Status Store::UpdateThreatEventAIVerdict(std::int64_t id, std::string_view verdict) {
    return WithWriter([&](sqlite::Db& db) -> Status {
        auto stmt = db.Prepare("UPDATE threat_events SET ai_verdict=? WHERE id=?");
        if (!stmt) return fail(stmt.error());
        return stmt->BindAll(verdict, id).Run();
    });
}

// Every read failure is reported: a dashboard must never show zero counts for
// a database it could not read. The counts read before the failure stay in out.
Status Store::ThreatSummaryStats(base::Clock::time_point start, const ClientFilter& clients,
                                 ThreatSummary& out) {
    // Cleared first, so no count from an earlier call survives an early return or a failure.
    out = ThreatSummary{};
    if (clients && clients->empty()) return {};
    const std::int64_t since = unixMillis(start);
    std::string scope;
    std::vector<std::string> args;
    if (clients) {
        // Begins with AND, so each query it is added to must already have a WHERE.
        scope = " AND " + clientCondition(*clients);
        args = *clients;
    }
    return WithWriter([&](sqlite::Db& db) -> Status {
        struct Count {
            std::string sql;
            // True when sql has a "ts >= ?" placeholder. It must agree with the text, or the
            // addresses would be bound one place off.
            bool timed;
            std::int64_t* into;
        };
        // Open events are counted whatever their age; the other three counts begin at start, which
        // the caller chooses. Affected clients are distinct addresses, with events that have no
        // client left out.
        const Count counts[] = {
            {"SELECT COUNT(*) FROM threat_events WHERE status='open'", false, &out.Open},
            {"SELECT COUNT(*) FROM threat_events WHERE ts >= ?", true, &out.Total24h},
            {"SELECT COUNT(*) FROM threat_events WHERE ts >= ? AND action='auto_blocked'", true,
             &out.AutoBlocked},
            {"SELECT COUNT(DISTINCT client) FROM threat_events WHERE ts >= ? AND client != ''",
             true, &out.AffectedClients},
        };
        for (const auto& c : counts) {
            // With two addresses, a timed query binds since as 1 and the addresses as 2 and 3; an
            // untimed one binds them as 1 and 2.
            auto n = countWhere(db, c.sql + scope, args, c.timed ? std::optional(since) : std::nullopt);
            if (!n) return fail(n.error());
            *c.into = *n;
        }
        // The scope has to go before GROUP BY, as it extends the WHERE.
        auto stmt = db.Prepare("SELECT kind, COUNT(*) FROM threat_events WHERE ts >= ?" + scope +
                               " GROUP BY kind");
        if (!stmt) return fail(stmt.error());
        stmt->Bind(1, since);
        bindTexts(*stmt, args, 2);
        for (;;) {
            auto row = stmt->Step();
            if (!row) return fail(row.error());
            if (!*row) return {};
            out.ByKind[stmt->Text(0)] = stmt->Int(1);
        }
    });
}

// Gives the number of events deleted. With the clock at 10000 and a retention of 4000 the cutoff
// is 6000: an event at 5999 goes, one at 6000 stays.
Result<std::int64_t> Store::PruneThreatEvents(std::chrono::milliseconds retention) {
    const std::int64_t cutoff = unixMillis(clock_.Now()) - retention.count();
    return WithWriter([&](sqlite::Db& db) -> Result<std::int64_t> {
        auto stmt = db.Prepare("DELETE FROM threat_events WHERE ts < ?");
        if (!stmt) return fail(stmt.error());
        if (auto st = stmt->Bind(1, cutoff).Run(); !st) return fail(st.error());
        return db.Changes();
    });
}

// No entry and an entry that is too old both give an empty optional. The old row is left in the
// table, where a later put overwrites it.
Result<std::optional<AICacheEntry>> Store::GetAIDomainCache(std::string_view domain,
                                                            std::chrono::milliseconds maxAge) {
    const std::string key = cacheKey(domain);
    const std::int64_t now = unixMillis(clock_.Now());
    return WithWriter([&](sqlite::Db& db) -> Result<std::optional<AICacheEntry>> {
        auto stmt = db.Prepare("SELECT updated, provider, result_json FROM ai_domain_cache WHERE domain=?");
        if (!stmt) return fail(stmt.error());
        stmt->Bind(1, key);
        auto row = stmt->Step();
        if (!row) return fail(row.error());
        if (!*row) return std::optional<AICacheEntry>();
        // A maxAge of zero or less turns the age check off. With 5000, an entry 5000 ms old is
        // still served and one 5001 ms old is not.
        if (maxAge.count() > 0 && now - stmt->Int(0) > maxAge.count())
            return std::optional<AICacheEntry>();
        return std::optional<AICacheEntry>(AICacheEntry{stmt->Text(1), stmt->Text(2)});
    });
}

// Keeps one entry per normalised domain: a second put replaces provider and result and sets the
// time anew, so the entry's age starts over.
Status Store::PutAIDomainCache(std::string_view domain, std::string_view provider,
                               std::string_view resultJSON) {
    const std::string key = cacheKey(domain);
    const std::int64_t now = unixMillis(clock_.Now());
    return WithWriter([&](sqlite::Db& db) -> Status {
        // In the update part, excluded names the values this INSERT tried to add. The conflict
        // clause needs a unique constraint on domain.
        auto stmt = db.Prepare(
            "INSERT INTO ai_domain_cache(domain, updated, provider, result_json) VALUES(?, ?, ?, ?) "
            "ON CONFLICT(domain) DO UPDATE SET updated=excluded.updated, "
            "provider=excluded.provider, result_json=excluded.result_json");
        if (!stmt) return fail(stmt.error());
        return stmt->BindAll(key, now, provider, resultJSON).Run();
    });
}

}  // namespace wardlet::store
