#include "store/clients.hpp"

#include <openssl/evp.h>

#include <unordered_map>

#include "base/strings.hpp"
#include "store/statements.hpp"
#include "store/store.hpp"

namespace wardlet::store {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kTokenPrefix = "wt_";
constexpr std::size_t kTokenBytes = 24;
constexpr std::size_t kDefaultNameLength = 8;

Status asStatus(const Result<int>& r) {
    if (!r) return fail(r.error());
    return {};
}

// The owner of an address; ErrNotFound when it has none.
template <class Conn>
Result<std::string> lookupIP(Conn& conn, std::string_view ip) {
    auto stmt = prepareBound(conn, "SELECT client_id FROM client_ips WHERE ip=?", ip);
    if (!stmt) return fail(stmt.error());
    if (auto st = StepRow(*stmt); !st) return fail(st.error());
    return stmt->Text(0);
}

// Removes automatic clients without addresses and whatever still points at a
// client that is gone. A failed step is skipped: the next prune retries it.
template <class Conn>
void prune(Conn& conn) {
    for (std::string_view sql : {
             "DELETE FROM clients WHERE auto=1 AND id NOT IN (SELECT client_id FROM client_ips)",
             "DELETE FROM rule_clients WHERE client_id NOT IN (SELECT id FROM clients)",
             "DELETE FROM category_clients WHERE client_id NOT IN (SELECT id FROM clients)",
             // A token must never outlive its client: it would identify a
             // client that no longer exists.
             "DELETE FROM client_tokens WHERE client_id NOT IN (SELECT id FROM clients)",
         }) {
        // Tidying only: what a failed pass leaves, the next one removes.
        (void)conn.Exec(sql);
    }
}

struct Owner {
    std::string ID;
    bool Created = false;
};

// A new automatic client bound to ip, which has no owner. Inside a
// savepoint, so a failure leaves no half-made client behind in a transaction
// that goes on with other addresses.
Result<std::string> newAutoClientTx(Tx& tx, std::string_view ip, std::int64_t now) {
    auto id = newID();
    if (!id) return fail(id.error());
    if (auto st = tx.Exec("SAVEPOINT new_client"); !st) return fail(st.error());
    auto r = runSql(tx, "INSERT INTO clients(id, name, auto, last_seen) VALUES(?, ?, 1, ?)", *id,
                    ip, now);
    if (r) r = runSql(tx, "INSERT INTO client_ips(ip, client_id) VALUES(?, ?)", ip, *id);
    if (!r) {
        // The insert's failure is the one reported; the rollback is best effort.
        (void)tx.Exec("ROLLBACK TO new_client; RELEASE new_client");
        return fail(r.error());
    }
    if (auto st = tx.Exec("RELEASE new_client"); !st) return fail(st.error());
    return id;
}

// The owner of ip, or a new automatic client bound to it.
Result<Owner> ownerOrNewTx(Tx& tx, std::string_view ip, std::int64_t now) {
    auto owner = lookupIP(tx, ip);
    if (owner) return Owner{.ID = std::move(*owner)};
    if (!IsNotFound(owner.error())) return fail(owner.error());
    auto id = newAutoClientTx(tx, ip, now);
    if (!id) return fail(id.error());
    return Owner{.ID = std::move(*id), .Created = true};
}

// Moves everything of the automatic client `from` to `to` and deletes it.
Status mergeAutoClientTx(Tx& tx, std::string_view from, std::string_view to) {
    struct Step {
        std::string_view sql;
        bool toFirst;  // binds (to, from) rather than (from)
    };
    static constexpr Step kSteps[] = {
        {"UPDATE client_ips SET client_id=? WHERE client_id=?", true},
        {"INSERT OR IGNORE INTO rule_clients(rule_id, client_id) "
         "SELECT rule_id, ? FROM rule_clients WHERE client_id=?",
         true},
        {"DELETE FROM rule_clients WHERE client_id=?", false},
        {"INSERT OR IGNORE INTO category_clients(category, client_id) "
         "SELECT category, ? FROM category_clients WHERE client_id=?",
         true},
        {"DELETE FROM category_clients WHERE client_id=?", false},
        // An admin may have issued the automatic client a token; it must not
        // keep identifying a client that is merged away.
        {"DELETE FROM client_tokens WHERE client_id=?", false},
        {"DELETE FROM clients WHERE id=?", false},
    };
    for (const auto& step : kSteps) {
        auto r = step.toFirst ? runSql(tx, step.sql, to, from) : runSql(tx, step.sql, from);
        if (!r) return fail(r.error());
    }
    return {};
}

std::string hexOf(const unsigned char* p, std::size_t n) {
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kHex[p[i] >> 4]);
        out.push_back(kHex[p[i] & 0xf]);
    }
    return out;
}

// Reads one boolean column of the row that sql finds for id; no row is false.
Result<bool> flagOf(sqlite::Db& db, std::string_view sql, std::string_view id) {
    auto stmt = prepareBound(db, sql, id);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->Step();
    if (!row) return fail(row.error());
    return *row && stmt->Int(0) == 1;
}

}  // namespace

base::OrderedJson toJson(const Client& c) {
    return base::OrderedJson{
        {"id", c.ID},   {"name", c.Name},         {"auto", c.Auto},      {"last_seen", c.LastSeen},
        {"ips", c.IPs}, {"enrolled", c.Enrolled}, {"revoked", c.Revoked}};
}

base::OrderedJson toJson(const std::vector<Client>& clients) {
    auto arr = base::OrderedJson::array();
    for (const auto& c : clients) arr.push_back(toJson(c));
    return arr;
}

base::OrderedJson toJson(const ClientStat& s) {
    return base::OrderedJson{
        {"name", s.Name}, {"total", s.Total}, {"blocked", s.Blocked}, {"allowed", s.Allowed}};
}

base::OrderedJson toJson(const std::vector<ClientStat>& stats) {
    auto arr = base::OrderedJson::array();
    for (const auto& s : stats) arr.push_back(toJson(s));
    return arr;
}

std::string hashToken(std::string_view token) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // SHA-256 of an in-memory buffer cannot fail short of memory exhaustion.
    EVP_Digest(token.data(), token.size(), digest, &n, EVP_sha256(), nullptr);
    return hexOf(digest, n);
}

Result<bool> clientExists(Tx& tx, std::string_view id) {
    auto stmt = prepareBound(tx, "SELECT 1 FROM clients WHERE id=?", id);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->Step();
    if (!row) return fail(row.error());
    return *row;
}

void Store::markKnown(std::string_view ip, bool known) {
    std::lock_guard lock(mu_);
    if (known) {
        known_.emplace(ip);
    } else {
        known_.erase(std::string(ip));
    }
}

bool Store::isKnown(std::string_view ip) {
    std::string key(ip);
    std::lock_guard lock(mu_);
    return known_.contains(key);
}

Result<std::string> Store::ClientForIP(std::string_view ip) {
    if (ip.empty()) return fail("empty client address");
    auto owner = WithWriter([&](sqlite::Db& db) { return lookupIP(db, ip); });
    if (owner || !IsNotFound(owner.error())) return owner;
    // Another writer may bind the address meanwhile: the look-up is repeated
    // inside the transaction, and whoever bound it first wins.
    auto now = unixSeconds(clock_);
    auto made = WithTx([&](Tx& tx) { return ownerOrNewTx(tx, ip, now); });
    if (!made) return fail(made.error());
    if (made->Created) markKnown(ip, true);
    return made->ID;
}

Result<TouchResult> Store::TouchClient(std::string_view id, std::string_view name,
                                       std::string_view ip) {
    if (id.empty()) return fail("empty client id");
    auto now = unixSeconds(clock_);
    std::string display(base::trim(name));
    if (display.empty()) display = id.substr(0, kDefaultNameLength);
    auto touched = WithTx([&](Tx& tx) -> Result<TouchResult> {
        auto exists = clientExists(tx, id);
        if (!exists) return fail(exists.error());
        auto r =
            *exists
                ? runSql(tx, "UPDATE clients SET last_seen=? WHERE id=?", now, id)
                : runSql(tx, "INSERT INTO clients(id, name, auto, last_seen) VALUES(?, ?, 0, ?)",
                         id, display, now);
        if (!r) return fail(r.error());
        TouchResult out{.ID = std::string(id)};
        if (ip.empty()) return out;

        auto owner = prepareBound(tx,
                                  "SELECT ci.client_id, COALESCE(c.auto, 0) FROM client_ips ci "
                                  "LEFT JOIN clients c ON c.id=ci.client_id WHERE ci.ip=?",
                                  ip);
        if (!owner) return fail(owner.error());
        auto row = owner->Step();
        if (!row) return fail(row.error());
        if (!*row) {
            r = runSql(tx, "INSERT INTO client_ips(ip, client_id) VALUES(?, ?)", ip, id);
            if (!r) return fail(r.error());
            out.Moved = true;
            return out;
        }
        const std::string previous = owner->Text(0);
        const bool previousAuto = owner->Int(1) == 1;
        if (previous == id) return out;
        r = runSql(tx, "UPDATE client_ips SET client_id=? WHERE ip=?", id, ip);
        if (!r) return fail(r.error());
        out.Moved = true;
        if (previousAuto) {
            if (auto st = mergeAutoClientTx(tx, previous, id); !st) return fail(st.error());
        }
        return out;
    });
    if (touched && !ip.empty()) markKnown(ip, true);
    return touched;
}

void Store::NoteClients(const std::unordered_set<std::string>& ips) {
    if (ips.empty()) return;
    const auto now = unixSeconds(clock_);
    std::vector<std::string_view> created;
    // One transaction for the whole batch, and one statement stamps every
    // owner once however many of the batch's addresses it has.
    auto st = WithTx([&](Tx& tx) -> Status {
        auto bound = tx.Prepare("SELECT 1 FROM client_ips WHERE ip=?");
        if (!bound) return fail(bound.error());
        auto stamped = base::Json::array();
        for (const auto& ip : ips) {
            if (ip.empty()) continue;
            if (!isKnown(ip)) {
                bound->Reset();
                auto row = bound->Bind(1, ip).Step();
                bound->Reset();
                if (!row) continue;  // skipped; the next batch tries again
                if (!*row) {
                    if (!newAutoClientTx(tx, ip, now)) continue;
                    created.push_back(ip);
                }
            }
            stamped.push_back(ip);
        }
        // A failed stamp is ignored: the clients made above still count.
        (void)runSql(tx,
                     "UPDATE clients SET last_seen=?1 WHERE id IN (SELECT client_id FROM "
                     "client_ips WHERE ip IN (SELECT value FROM json_each(?2)))",
                     now, base::dumpJson(stamped));
        return {};
    });
    if (!st) return;
    for (auto ip : created) markKnown(ip, true);
}

Result<std::vector<Client>> Store::Clients() {
    return WithWriter([](sqlite::Db& db) -> Result<std::vector<Client>> {
        auto rows = db.Prepare(
            "SELECT c.id, c.name, c.auto, c.last_seen, c.revoked, "
            "EXISTS(SELECT 1 FROM client_tokens t WHERE t.client_id=c.id) "
            "FROM clients c ORDER BY c.auto, lower(c.name), c.id");
        if (!rows) return fail(rows.error());
        std::vector<Client> out;
        std::unordered_map<std::string, std::size_t> at;
        auto st = eachRow(*rows, [&](sqlite::Stmt& r) {
            at.emplace(r.Text(0), out.size());
            out.push_back(Client{.ID = r.Text(0),
                                 .Name = r.Text(1),
                                 .Auto = r.Int(2) == 1,
                                 .LastSeen = r.Int(3),
                                 .Enrolled = r.Int(5) == 1,
                                 .Revoked = r.Int(4) == 1});
        });
        if (!st) return fail(st.error());
        auto ips = db.Prepare("SELECT ip, client_id FROM client_ips ORDER BY ip");
        if (!ips) return fail(ips.error());
        st = eachRow(*ips, [&](sqlite::Stmt& r) {
            if (auto it = at.find(r.Text(1)); it != at.end())
                out[it->second].IPs.push_back(r.Text(0));
        });
        if (!st) return fail(st.error());
        return out;
    });
}

Result<std::unordered_map<std::string, std::string>> Store::ClientIPs() {
    return WithWriter([](sqlite::Db& db) -> Result<std::unordered_map<std::string, std::string>> {
        auto stmt = db.Prepare("SELECT ip, client_id FROM client_ips");
        if (!stmt) return fail(stmt.error());
        std::unordered_map<std::string, std::string> out;
        auto st = eachRow(*stmt, [&](sqlite::Stmt& r) { out.emplace(r.Text(0), r.Text(1)); });
        if (!st) return fail(st.error());
        return out;
    });
}

// Every request of a client looks its token and its addresses up: through
// the readers, so those look-ups neither queue behind the log's batches on
// the writer nor one behind the other. Each sees what the writer committed.
Result<std::vector<std::string>> Store::ClientIPList(std::string_view id) {
    return WithReader([&](sqlite::Db& db) -> Result<std::vector<std::string>> {
        auto stmt = prepareBound(db, "SELECT ip FROM client_ips WHERE client_id=? ORDER BY ip", id);
        if (!stmt) return fail(stmt.error());
        std::vector<std::string> out;
        auto st = eachRow(*stmt, [&](sqlite::Stmt& r) { out.push_back(r.Text(0)); });
        if (!st) return fail(st.error());
        return out;
    });
}

std::string Store::ClientName(std::string_view id) {
    auto name = WithWriter([&](sqlite::Db& db) -> Result<std::string> {
        auto stmt = prepareBound(db, "SELECT name FROM clients WHERE id=?", id);
        if (!stmt) return fail(stmt.error());
        if (auto st = StepRow(*stmt); !st) return fail(st.error());
        return stmt->Text(0);
    });
    return name.value_or(std::string());
}

Status Store::RenameClient(std::string_view id, std::string_view name) {
    return WithWriter([&](sqlite::Db& db) -> Status {
        auto r = runSql(db, "UPDATE clients SET name=?, auto=0 WHERE id=?", base::trim(name), id);
        if (!r) return fail(r.error());
        if (*r == 0) return fail(ErrNotFound);
        return {};
    });
}

Status Store::AddClientIP(std::string_view id, std::string_view ip) {
    if (ip.empty()) return fail("empty client address");
    // One transaction, so a client deleted meanwhile never gets an orphan
    // address row.
    auto st = WithTx([&](Tx& tx) -> Status {
        auto exists = clientExists(tx, id);
        if (!exists) return fail(exists.error());
        if (!*exists) return fail(ErrNotFound);
        auto r = runSql(tx,
                        "INSERT INTO client_ips(ip, client_id) VALUES(?, ?) "
                        "ON CONFLICT(ip) DO UPDATE SET client_id=excluded.client_id",
                        ip, id);
        if (!r) return fail(r.error());
        prune(tx);
        return {};
    });
    if (st) markKnown(ip, true);
    return st;
}

Status Store::RemoveClientIP(std::string_view id, std::string_view ip) {
    auto st = WithTx([&](Tx& tx) -> Status {
        auto r = runSql(tx, "DELETE FROM client_ips WHERE ip=? AND client_id=?", ip, id);
        if (!r) return fail(r.error());
        prune(tx);
        return {};
    });
    markKnown(ip, false);
    return st;
}

Status Store::DeleteClient(std::string_view id) {
    std::vector<std::string> ips;
    auto st = WithTx([&](Tx& tx) -> Status {
        if (auto stmt = prepareBound(tx, "SELECT ip FROM client_ips WHERE client_id=?", id)) {
            // The addresses only tell the caller which cached entries to drop.
            (void)eachRow(*stmt, [&](sqlite::Stmt& r) { ips.push_back(r.Text(0)); });
        }
        for (std::string_view sql : {
                 "DELETE FROM rule_clients WHERE client_id=?",
                 "DELETE FROM category_clients WHERE client_id=?",
                 "DELETE FROM client_ips WHERE client_id=?",
                 "DELETE FROM client_tokens WHERE client_id=?",
                 "DELETE FROM clients WHERE id=?",
             }) {
            if (auto r = runSql(tx, sql, id); !r) return fail(r.error());
        }
        return {};
    });
    if (!st) return st;
    for (const auto& ip : ips) markKnown(ip, false);
    return {};
}

Result<std::string> Store::IssueToken(std::string_view id) {
    auto random = randomHex(kTokenBytes);
    if (!random) return fail(random.error());
    std::string token = std::string(kTokenPrefix) + *random;
    auto now = unixSeconds(clock_);
    auto st = WithTx([&](Tx& tx) -> Status {
        auto exists = clientExists(tx, id);
        if (!exists) return fail(exists.error());
        if (!*exists) return fail(ErrNotFound);
        auto r = runSql(
            tx,
            "INSERT INTO client_tokens(client_id, hash, created) VALUES(?, ?, ?) "
            "ON CONFLICT(client_id) DO UPDATE SET hash=excluded.hash, created=excluded.created",
            id, hashToken(token), now);
        if (!r) return fail(r.error());
        return asStatus(runSql(tx, "UPDATE clients SET revoked=0 WHERE id=?", id));
    });
    if (!st) return fail(st.error());
    return token;
}

Result<std::string> Store::ClientByToken(std::string_view token) {
    const auto digest = hashToken(token);
    return WithReader([&](sqlite::Db& db) -> Result<std::string> {
        // Looked up by digest, never by the token itself. The join also keeps
        // a token from working for a client that is revoked or gone, however
        // the flag or the deletion came about (import, sync).
        auto stmt = prepareBound(
            db,
            "SELECT t.client_id FROM client_tokens t JOIN clients c ON c.id=t.client_id "
            "WHERE t.hash=? AND c.revoked=0",
            digest);
        if (!stmt) return fail(stmt.error());
        if (auto st = StepRow(*stmt); !st) return fail(st.error());
        return stmt->Text(0);
    });
}

Result<bool> Store::HasToken(std::string_view id) {
    return WithWriter([&](sqlite::Db& db) {
        return flagOf(db, "SELECT 1 FROM client_tokens WHERE client_id=?", id);
    });
}

Result<bool> Store::IsRevoked(std::string_view id) {
    return WithWriter(
        [&](sqlite::Db& db) { return flagOf(db, "SELECT revoked FROM clients WHERE id=?", id); });
}

Status Store::SetRevoked(std::string_view id, bool revoked) {
    // One transaction: the flag is never set while the token still works.
    return WithTx([&](Tx& tx) -> Status {
        auto r = runSql(tx, "UPDATE clients SET revoked=? WHERE id=?", revoked, id);
        if (!r) return fail(r.error());
        if (*r == 0) return fail(ErrNotFound);
        if (!revoked) return {};
        return asStatus(runSql(tx, "DELETE FROM client_tokens WHERE client_id=?", id));
    });
}

}  // namespace wardlet::store
