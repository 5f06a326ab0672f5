/*
 * Brings a main database to the current layout, whether the file is new or was written by an older
 * layout. isFresh looks for the lists table, so it has to be asked before createBaseTables makes
 * it. migrate then adds the remaining tables, the missing columns and the indexes on them, and
 * finally converts old data. The statements that create tables, columns and indexes skip what
 * exists, so a run that stopped half-way can be repeated.
 */
#include "store/schema.hpp"

#include <fmt/format.h>

#include "store/query_agg.hpp"
#include "store/store.hpp"

namespace wardlet::store {
namespace {

// IF NOT EXISTS leaves an older table exactly as it is, so a column added to a definition here
// also needs an entry in kAddedColumns to reach existing databases.
constexpr std::string_view kBaseTables = R"sql(
CREATE TABLE IF NOT EXISTS queries (
  id INTEGER PRIMARY KEY,
  ts INTEGER NOT NULL,
  domain TEXT NOT NULL,
  qtype TEXT,
  client TEXT,
  blocked INTEGER NOT NULL,
  cached INTEGER NOT NULL,
  ms REAL,
  upstream TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_queries_ts ON queries(ts);
CREATE TABLE IF NOT EXISTS lists (
  id INTEGER PRIMARY KEY,
  url TEXT UNIQUE NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  count INTEGER NOT NULL DEFAULT 0,
  updated INTEGER NOT NULL DEFAULT 0,
  error TEXT NOT NULL DEFAULT '',
  category TEXT NOT NULL DEFAULT '',
  etag TEXT NOT NULL DEFAULT '',
  last_modified TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS settings (
  k TEXT PRIMARY KEY,
  v TEXT NOT NULL
);
)sql";

// UNIQUE(domain, kind) lets a text be both allowed and denied but never stored twice for one kind.
// rule_clients and category_clients declare no foreign keys, so SQLite does not remove links when
// their owner is deleted; the code that deletes must do it.
constexpr std::string_view kMigratedTables = R"sql(
CREATE TABLE IF NOT EXISTS clients (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  auto INTEGER NOT NULL DEFAULT 0,
  last_seen INTEGER NOT NULL DEFAULT 0,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS client_ips (
  ip TEXT PRIMARY KEY,
  client_id TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS client_tokens (
  client_id TEXT PRIMARY KEY,
  hash TEXT NOT NULL UNIQUE,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS rules_v2 (
  id INTEGER PRIMARY KEY,
  domain TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('allow','deny')),
  global INTEGER NOT NULL DEFAULT 0,
  UNIQUE(domain, kind)
);
CREATE TABLE IF NOT EXISTS rule_clients (
  rule_id INTEGER NOT NULL,
  client_id TEXT NOT NULL,
  PRIMARY KEY(rule_id, client_id)
);
CREATE TABLE IF NOT EXISTS category_scopes (
  category TEXT PRIMARY KEY,
  enabled INTEGER NOT NULL DEFAULT 0,
  global INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS category_clients (
  category TEXT NOT NULL,
  client_id TEXT NOT NULL,
  PRIMARY KEY(category, client_id)
);
CREATE TABLE IF NOT EXISTS threat_events (
  id INTEGER PRIMARY KEY,
  ts INTEGER NOT NULL,
  domain TEXT NOT NULL,
  apex TEXT NOT NULL,
  client TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL,
  score INTEGER NOT NULL,
  action TEXT NOT NULL DEFAULT 'alerted',
  reasons TEXT NOT NULL DEFAULT '[]',
  ai_verdict TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'open'
);
CREATE INDEX IF NOT EXISTS idx_threat_events_ts ON threat_events(ts DESC);
CREATE INDEX IF NOT EXISTS idx_threat_events_status ON threat_events(status, ts DESC);
CREATE TABLE IF NOT EXISTS ai_domain_cache (
  domain TEXT PRIMARY KEY,
  updated INTEGER NOT NULL,
  provider TEXT NOT NULL DEFAULT '',
  result_json TEXT NOT NULL
);
)sql";

// The three parts are pasted into SQL text, so they must be fixed identifiers and definitions,
// never input.
struct AddedColumn {
    std::string_view table, column, definition;
};

// SQLite accepts a NOT NULL column in ALTER TABLE only with a non-null default, which the existing
// rows then take on. automatic is absent from the CREATE statement for rules_v2, so new databases
// get it from here too.
constexpr AddedColumn kAddedColumns[] = {
    {"clients", "revoked", "INTEGER NOT NULL DEFAULT 0"},
    {"queries", "upstream", "TEXT NOT NULL DEFAULT ''"},
    {"lists", "category", "TEXT NOT NULL DEFAULT ''"},
    {"lists", "etag", "TEXT NOT NULL DEFAULT ''"},
    {"lists", "last_modified", "TEXT NOT NULL DEFAULT ''"},
    // 1: a deny rule the daemon added on its own (a threat auto-block); the
    // oldest go first when there are too many. Older rows are the user's.
    {"rules_v2", "automatic", "INTEGER NOT NULL DEFAULT 0"},
};

// Indexes on added columns, made once the columns exist.
constexpr std::string_view kAddedIndexes =
    "CREATE INDEX IF NOT EXISTS idx_rules_automatic ON rules_v2(id) WHERE automatic=1;";

std::vector<std::string> commonPragmas(bool writer) {
    // In WAL mode readers keep working on their snapshot while the writer commits.
    std::vector<std::string> p{"PRAGMA journal_mode=WAL"};
    if (writer) {
        // With WAL this syncs at checkpoints and not at each commit: a power cut may lose the
        // latest commits but does not corrupt the file.
        p.emplace_back("PRAGMA synchronous=NORMAL");
    } else {
        // SQLite then rejects any statement that would change the database through a reader
        // connection.
        p.emplace_back("PRAGMA query_only=ON");
    }
    // The timeout is in milliseconds, so a locked database is retried for up to 10 seconds. A
    // negative cache size counts KiB, here 32000 KiB per connection, and the mmap size is in
    // bytes, 128 MiB.
    for (const char* s : {"PRAGMA busy_timeout=10000", "PRAGMA cache_size=-32000",
                          "PRAGMA temp_store=MEMORY", "PRAGMA mmap_size=134217728"})
        p.emplace_back(s);
    return p;
}

// sql must have one placeholder and return a number in its first column; a COUNT query gives one
// row even when nothing matches.
Result<std::int64_t> countOf(sqlite::Db& db, std::string_view sql, std::string_view arg) {
    auto stmt = db.Prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->Bind(1, arg);
    if (auto st = StepRow(*stmt); !st) return fail(st.error());
    return stmt->Int(0);
}

Result<bool> hasTable(sqlite::Db& db, std::string_view name) {
    auto n = countOf(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?", name);
    if (!n) return fail(n.error());
    return *n > 0;
}

// Legacy global rules move into rules_v2; rows that break its constraints
// (duplicates, unknown kinds) are skipped.
Status moveLegacyRules(sqlite::Db& db) {
    // Copy and drop share one transaction, so an interruption leaves either the old table complete
    // or the new rows in place. Once rules is gone, migrate no longer comes here.
    auto st = db.Exec(
        "BEGIN;"
        "INSERT OR IGNORE INTO rules_v2(domain, kind, global) SELECT domain, kind, 1 FROM rules;"
        "DROP TABLE rules;"
        "COMMIT;");
    // st is the failure reported; the rollback is best effort.
    if (!st) (void)db.Exec("ROLLBACK");
    return st;
}

// Replaces the list entry at FormerDefaultListURL with DefaultListURL, keeping the row's id,
// enabled flag and category. Failures are not reported, so they do not stop the database from
// opening.
void rewriteFormerDefault(sqlite::Db& db) {
    auto current = countOf(db, "SELECT COUNT(*) FROM lists WHERE url=?", DefaultListURL);
    // url is UNIQUE, so the update would fail if the new address were already listed.
    if (!current || *current > 0) return;
    // The validators describe the content of the old address; sent with a request for the new one,
    // they could wrongly suggest that nothing changed.
    auto stmt = db.Prepare("UPDATE lists SET url=?, etag='', last_modified='' WHERE url=?");
    if (!stmt) return;
    // Retried at every open until it succeeds.
    (void)stmt->BindAll(DefaultListURL, FormerDefaultListURL).Run();
}

}  // namespace

const std::vector<std::string>& writerPragmas() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<std::string> p = commonPragmas(true);
    return p;
}

const std::vector<std::string>& readerPragmas() {
    static const std::vector<std::string> p = commonPragmas(false);
    return p;
}

Result<bool> isFresh(sqlite::Db& db) {
    auto has = hasTable(db, "lists");
    if (!has) return fail(has.error());
    return !*has;
}

Status createBaseTables(sqlite::Db& db) { return db.Exec(kBaseTables); }

Status ensureColumn(sqlite::Db& db, std::string_view table, std::string_view column,
                    std::string_view definition) {
    // Identifiers cannot be bound as parameters, hence the formatting.
    auto info = db.Prepare(fmt::format("PRAGMA table_info({})", table));
    if (!info) return fail(info.error());
    while (true) {
        auto row = info->Step();
        if (!row) return fail(row.error());
        if (!*row) break;
        // Column 1 of table_info is the column's name. A table that does not exist gives no rows,
        // so the ALTER below reports the error.
        if (info->Text(1) == column) return {};
    }
    return db.Exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, definition));
}

Status migrate(sqlite::Db& db) {
    // The tables come first, since the column additions and the legacy copy both write to
    // rules_v2.
    if (auto st = db.Exec(kMigratedTables); !st) return st;
    for (const auto& c : kAddedColumns) {
        if (auto st = ensureColumn(db, c.table, c.column, c.definition); !st) return st;
    }
    // The partial index tests automatic=1, so it can only be created after the loop has added that
    // column.
    if (auto st = db.Exec(kAddedIndexes); !st) return st;
    if (auto st = agg::ensureTables(db); !st) return st;
    if (auto legacy = hasTable(db, "rules"); legacy && *legacy) return moveLegacyRules(db);
    rewriteFormerDefault(db);
    return {};
}

}  // namespace wardlet::store
