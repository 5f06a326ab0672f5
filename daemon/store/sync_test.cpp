/*
 * Tests the bundle export, its JSON form and the apply against stores filled with plain SQL. The
 * SyncBundle tests pin the encoded bytes, the revision and what does or does not change it; the
 * SyncApply tests write bundles into a replica and look at the result flags and the stored rows.
 * Many apply the same bundle twice, since a repeated apply should normally report no change. The
 * fixture at the top is shared, so a new row there alters the expected document and the counts in
 * several tests.
 */
#include "store/sync.hpp"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "store/policy_test_util.hpp"

namespace wardlet::store {
namespace {

// 16 characters from the accepted alphabet, so this id passes validClientID.
constexpr const char* kC1 = "c1c1c1c1c1c1c1c1";

// One policy in statements that a test may run in any order.
std::vector<std::string> policyStatements() {
    // Lists, category clients and client addresses are inserted out of sorted order on purpose.
    // Some rows must not show up in the bundle: the "ads" feed list, and client a0a0a0a0a0a0a0a0,
    // which is automatic and named after its only address. The local_dns text has outer spaces and
    // its keys in the order b, a, to show that the first are trimmed and the second is kept.
    return {
        "INSERT INTO lists(url, enabled) VALUES('https://b.example/list.txt', 1)",
        "INSERT INTO lists(url, enabled) VALUES('https://a.example/list.txt', 0)",
        "INSERT INTO lists(url, enabled, category) VALUES('https://feeds.example/ads.txt', 1, 'ads')",
        "INSERT INTO category_scopes VALUES('malware', 1, 1)",
        "INSERT INTO category_scopes VALUES('ads', 1, 0)",
        "INSERT INTO category_clients VALUES('ads', 'c2c2c2c2c2c2c2c2')",
        "INSERT INTO category_clients VALUES('ads', 'c1c1c1c1c1c1c1c1')",
        "INSERT INTO clients(id, name, auto, last_seen) VALUES('c2c2c2c2c2c2c2c2', 'Phone', 0, 0)",
        "INSERT INTO clients(id, name, auto, last_seen) VALUES('c1c1c1c1c1c1c1c1', 'Laptop', 0, 5)",
        "INSERT INTO clients(id, name, auto, last_seen) VALUES('a0a0a0a0a0a0a0a0', '10.0.0.9', 1, 0)",
        "INSERT INTO clients(id, name, auto, last_seen) VALUES('a1a1a1a1a1a1a1a1', 'tv', 1, 0)",
        "INSERT INTO clients(id, name, auto, last_seen) VALUES('e0e0e0e0e0e0e0e0', 'Bare', 0, 0)",
        "INSERT INTO client_ips VALUES('10.0.0.2', 'c1c1c1c1c1c1c1c1')",
        "INSERT INTO client_ips VALUES('10.0.0.1', 'c1c1c1c1c1c1c1c1')",
        "INSERT INTO client_ips VALUES('10.0.0.3', 'c2c2c2c2c2c2c2c2')",
        "INSERT INTO client_ips VALUES('10.0.0.9', 'a0a0a0a0a0a0a0a0')",
        "INSERT INTO client_ips VALUES('10.0.0.10', 'a1a1a1a1a1a1a1a1')",
        "INSERT INTO rules_v2(domain, kind, global) VALUES('ads.example', 'deny', 1)",
        "INSERT INTO rules_v2(domain, kind, global) VALUES('ads.example', 'allow', 0)",
        "INSERT INTO rules_v2(domain, kind, global) VALUES('*.track.example', 'deny', 0)",
        "INSERT INTO settings VALUES('upstreams', '[\"1.1.1.1:53\",\"https://dns.example/dns-query\"]')",
        "INSERT INTO settings VALUES('local_dns', ' {\"b\":1,\"a\":[true]} ')",
    };
}

// Rule links name their rule by text, so they run after the rules.
const std::vector<std::string> kRuleLinks = {
    "INSERT INTO rule_clients SELECT id, 'c2c2c2c2c2c2c2c2' FROM rules_v2 WHERE domain='ads.example' AND kind='allow'",
    "INSERT INTO rule_clients SELECT id, 'c1c1c1c1c1c1c1c1' FROM rules_v2 WHERE domain='ads.example' AND kind='allow'",
    "INSERT INTO rule_clients SELECT id, 'c1c1c1c1c1c1c1c1' FROM rules_v2 WHERE domain='*.track.example'",
};

// reversed runs the same statements backwards, which gives the same policy in another row order
// and with other row ids. The rule links stay last in both cases, because they look up rules that
// must already exist.
void fill(Server& s, bool reversed = false) {
    auto stmts = policyStatements();
    if (reversed) std::reverse(stmts.begin(), stmts.end());
    for (const auto& sql : stmts) s.exec(sql);
    for (const auto& sql : kRuleLinks) s.exec(sql);
}

// Uses EXPECT because ASSERT needs a function returning void. After a failed export the test goes
// on with an empty bundle instead of reading a value that is not there.
SyncBundle mustExport(Server& s) {
    auto b = s->ExportSyncBundle();
    EXPECT_TRUE(b.has_value()) << b.error().message();
    return b.value_or(SyncBundle{});
}

// Applies with realValidators, so the tests see the same normalised forms and refusals as those
// checks give, and falls back to an empty result on failure.
SyncApplyResult mustApply(Server& s, const SyncBundle& b) {
    auto r = s->ApplySyncBundle(b, realValidators());
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(SyncApplyResult{});
}

// Puts the whole outcome in one string, so that one comparison shows every difference. The counts
// are lists/categories/rules/clients, in that order.
std::string flags(const SyncApplyResult& r) {
    return fmt::format("lists={} upstreams={} local_dns={} counts={}/{}/{}/{} rejected={}", r.ListsChanged,
                       r.UpstreamsChanged, r.LocalDNSChanged, r.Lists, r.Categories, r.Rules, r.Clients,
                       r.Rejected.size());
}

// The expected document is written out by hand, not built with the encoder, so a change in key
// order, sorting or omitted keys fails here.
TEST(SyncBundle, ExportIsSortedAndItsRevisionHashesTheServedBytes) {
    Server s;
    fill(s);
    auto b = mustExport(s);
    const std::string served = encodeSyncBundle(b);
    // REV marks the place of the revision. It occurs once in the text, so find hits the right spot
    // both when the real value is put in and when it is blanked.
    const std::string want =
        R"({"format":"wardlet-sync","version":1,"revision":"REV",)"
        R"("lists":[{"url":"https://a.example/list.txt","enabled":false},{"url":"https://b.example/list.txt","enabled":true}],)"
        R"("categories":[{"id":"ads","enabled":true,"global":false,"clients":["c1c1c1c1c1c1c1c1","c2c2c2c2c2c2c2c2"]},)"
        R"({"id":"malware","enabled":true,"global":true}],)"
        R"("rules":[{"domain":"*.track.example","kind":"deny","global":false,"clients":["c1c1c1c1c1c1c1c1"]},)"
        R"({"domain":"ads.example","kind":"allow","global":false,"clients":["c1c1c1c1c1c1c1c1","c2c2c2c2c2c2c2c2"]},)"
        R"({"domain":"ads.example","kind":"deny","global":true}],)"
        R"("clients":[{"id":"a1a1a1a1a1a1a1a1","name":"tv","ips":["10.0.0.10"]},)"
        R"({"id":"c1c1c1c1c1c1c1c1","name":"Laptop","ips":["10.0.0.1","10.0.0.2"]},)"
        R"({"id":"c2c2c2c2c2c2c2c2","name":"Phone","ips":["10.0.0.3"]},)"
        R"({"id":"e0e0e0e0e0e0e0e0","name":"Bare","ips":null}],)"
        R"("upstreams":["1.1.1.1:53","https://dns.example/dns-query"],"local_dns":{"b":1,"a":[true]}})";
    std::string withRev = want;
    withRev.replace(withRev.find("REV"), 3, b.Revision);
    EXPECT_EQ(served, withRev);

    // The revision is the first 16 bytes of SHA-256 over the served bytes
    // with an empty revision.
    std::string blank = want;
    blank.replace(blank.find("REV"), 3, "");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // Hashes the handwritten text directly instead of calling computeBundleRevision, which would
    // only compare the function with itself.
    SHA256(reinterpret_cast<const unsigned char*>(blank.data()), blank.size(), digest);
    std::string hex;
    for (int i = 0; i < 16; ++i) hex += fmt::format("{:02x}", digest[i]);
    EXPECT_EQ(b.Revision, hex);
    EXPECT_EQ(computeBundleRevision(b), b.Revision);  // its own revision is ignored
}

// Compares whole documents, which include the revision. The last line exports one store twice, to
// show that exporting has no effect on the next export.
TEST(SyncBundle, SameRevisionWhateverTheRowOrder) {
    Server a, b;
    fill(a);
    fill(b, true);
    auto first = mustExport(a);
    EXPECT_EQ(encodeSyncBundle(first), encodeSyncBundle(mustExport(b)));
    EXPECT_EQ(encodeSyncBundle(first), encodeSyncBundle(mustExport(a)));
}

TEST(SyncBundle, AnyChangeOfCarriedContentChangesTheRevision) {
    Server base;
    fill(base);
    const std::string baseRev = mustExport(base).Revision;
    struct Row {
        const char* name;
        const char* sql;
    };
    // Each statement changes one thing that the bundle carries. Emptying and removing the saved
    // upstreams are separate rows because [] and no list must be told apart. Renaming the
    // automatic client counts because its name no longer equals its address, so it enters the
    // bundle.
    const Row rows[] = {
        {"rule global flag", "UPDATE rules_v2 SET global=1 WHERE domain='*.track.example'"},
        {"list enabled flag", "UPDATE lists SET enabled=1 WHERE url='https://a.example/list.txt'"},
        {"client name", "UPDATE clients SET name='Laptop2' WHERE id='c1c1c1c1c1c1c1c1'"},
        {"client address", "UPDATE client_ips SET ip='10.0.0.4' WHERE ip='10.0.0.3'"},
        {"category client", "DELETE FROM category_clients WHERE client_id='c2c2c2c2c2c2c2c2'"},
        {"saved upstreams emptied", "UPDATE settings SET v='[]' WHERE k='upstreams'"},
        {"saved upstreams removed", "DELETE FROM settings WHERE k='upstreams'"},
        {"local dns", "UPDATE settings SET v='{\"b\":2,\"a\":[true]}' WHERE k='local_dns'"},
        {"auto client renamed", "UPDATE clients SET name='printer' WHERE id='a0a0a0a0a0a0a0a0'"},
    };
    for (const auto& r : rows) {
        // A fresh store for each row, so that one change cannot hide or add to another.
        Server s;
        fill(s);
        s.exec(r.sql);
        EXPECT_NE(mustExport(s).Revision, baseRev) << r.name;
    }
    // Local state that the bundle does not carry leaves it alone.
    Server s;
    fill(s);
    // last_seen, a list's count and error, and threat events are local state. If one of them
    // leaked into the bundle, the revision would change without any change of policy.
    s.exec("UPDATE clients SET last_seen=99; UPDATE lists SET count=7, error='x';"
           "INSERT INTO threat_events(ts, domain, apex, kind, score) VALUES(1, 'a', 'a', 'dga', 1)");
    EXPECT_EQ(mustExport(s).Revision, baseRev);
}

TEST(SyncBundle, DecodeKeepsAnEmptyUpstreamListApartFromNone) {
    struct Row {
        const char* name;
        const char* doc;
        std::optional<std::vector<std::string>> want;
    };
    // Absent and null both mean no saved list and [] a saved empty one. The first row also shows
    // that all other keys may be missing.
    const Row rows[] = {
        {"absent", R"({"format":"wardlet-sync"})", std::nullopt},
        {"null", R"({"upstreams":null})", std::nullopt},
        {"empty", R"({"upstreams":[]})", std::vector<std::string>{}},
        {"list", R"({"upstreams":["9.9.9.9:53"]})", std::vector<std::string>{"9.9.9.9:53"}},
    };
    for (const auto& r : rows) {
        auto b = decodeSyncBundle(r.doc);
        ASSERT_TRUE(b.has_value()) << r.name << ": " << b.error().message();
        EXPECT_EQ(b->Upstreams, r.want) << r.name;
    }
    // Four ways to be refused: a version given as a string, a wrong type deep inside a rule, a
    // top-level value that is not an object, and text that is cut off.
    EXPECT_FALSE(decodeSyncBundle(R"({"version":"1"})").has_value());
    EXPECT_FALSE(decodeSyncBundle(R"({"rules":[{"domain":5}]})").has_value());
    EXPECT_FALSE(decodeSyncBundle(R"([1])").has_value());
    EXPECT_FALSE(decodeSyncBundle("{").has_value());

    Server s;
    fill(s);
    auto sent = mustExport(s);
    // The added newline shows that the trailing newline of a served document does not disturb the
    // decoder.
    auto got = decodeSyncBundle(encodeSyncBundle(sent) + "\n");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(encodeSyncBundle(*got), encodeSyncBundle(sent));
}

TEST(SyncApply, ReplicaEndsWithThePrimarysPolicyAndASecondApplyChangesNothing) {
    Server primary, replica;
    fill(primary);
    replica.exec("INSERT INTO lists(url, enabled) VALUES('https://local.example/only.txt', 1);"
                 "INSERT INTO clients(id, name) VALUES('ffffffffffffffff', 'Local');"
                 "INSERT INTO client_ips VALUES('10.0.0.3', 'ffffffffffffffff'), ('10.0.0.8', 'ffffffffffffffff');"
                 "INSERT INTO rules_v2(domain, kind, global) VALUES('old.example', 'deny', 1)");
    auto first = mustApply(replica, mustExport(primary));
    // The counts are two user lists without the "ads" feed, two categories, three rules, and four
    // of the five clients, as the automatic one named after its address is not sent.
    EXPECT_EQ(flags(first), "lists=true upstreams=true local_dns=true counts=2/2/3/4 rejected=0");
    auto second = mustApply(replica, mustExport(primary));
    EXPECT_EQ(flags(second), "lists=false upstreams=false local_dns=false counts=2/2/3/4 rejected=0");

    // Less its own client, the replica serves the primary's bundle.
    replica.exec("DELETE FROM clients WHERE id='ffffffffffffffff'; DELETE FROM client_ips WHERE ip='10.0.0.8'");
    EXPECT_EQ(encodeSyncBundle(mustExport(replica)), encodeSyncBundle(mustExport(primary)));
}

TEST(SyncApply, LocalClientsSurviveAndAddressesMoveToTheBundlesClient) {
    Server primary, replica;
    fill(primary);
    // One address that the bundle also carries and one that it does not: the first must change
    // hands, the second must stay with the local client.
    replica.exec("INSERT INTO clients(id, name) VALUES('ffffffffffffffff', 'Local');"
                 "INSERT INTO client_ips VALUES('10.0.0.3', 'ffffffffffffffff'), ('10.0.0.8', 'ffffffffffffffff')");
    mustApply(replica, mustExport(primary));
    EXPECT_EQ(replica.rowsOf("SELECT ip, client_id FROM client_ips WHERE ip IN ('10.0.0.3', '10.0.0.8') ORDER BY ip"),
              (std::vector<std::string>{"10.0.0.3|c2c2c2c2c2c2c2c2", "10.0.0.8|ffffffffffffffff"}));
    EXPECT_EQ(replica.rowsOf("SELECT name FROM clients WHERE id='ffffffffffffffff'"), std::vector<std::string>{"Local"});
}

TEST(SyncApply, FormatAndVersionChecks) {
    Server s;
    SyncBundle b;
    // A default bundle has an empty format and version 0, and both pass the gate.
    EXPECT_TRUE(s->ApplySyncBundle(b, realValidators()).has_value()) << "empty format, version 0";
    b.Version = 2;
    auto r = s->ApplySyncBundle(b, realValidators());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "sync bundle version 2 is newer than supported (1)");
    b.Version = 1;
    b.Format = "other\"thing";
    r = s->ApplySyncBundle(b, realValidators());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), R"(unexpected sync format "other\"thing")");
    b.Format = "wardlet-sync";
    // Format and version are valid by now, so the refusal can only come from the unset validator
    // functions.
    EXPECT_FALSE(s->ApplySyncBundle(b, SyncValidators{}).has_value());
}

TEST(SyncApply, AHostileBundleIsCheckedEntryByEntryAndTheRestApplies) {
    Server replica;
    // The replica's own list must survive, because one bad entry in the bundle's list refuses that
    // list as a whole.
    replica.exec("INSERT INTO settings VALUES('upstreams', '[\"8.8.8.8:53\"]')");
    SyncBundle b{.Format = "wardlet-sync", .Version = 1};
    // The first four are refused with a message each. The last two have the same canonical form,
    // so they count as one list and the first one's enabled flag is stored.
    b.Lists = {{"file:///etc/passwd", true},
               {"ftp://lists.example/x.txt", true},
               {"javascript:alert(1)", true},
               {"https://", true},
               {" HTTPS://Lists.EXAMPLE/Good.txt ", true},
               {"https://lists.example/Good.txt", false}};  // the same list, written otherwise
    // Only "not-an-ip" adds a message: the blank address is skipped, and the other two are brought
    // to plain IPv4 form. The upper-case and the 7-character id drop their clients without a
    // message.
    b.Clients = {{"c1c1c1c1c1c1c1c1", "Laptop", {"not-an-ip", "10.0.0.1:53", " ", "::ffff:10.0.0.2"}},
                 {"C1C1C1C1C1C1C1C1", "Upper", {"10.0.0.5"}},
                 {"c1c1c1c", "Short", {"10.0.0.6"}}};
    // Two rules remain, ads.example as deny and as allow. The unclosed expression and the domain
    // with a space are reported, the repeated deny is dropped, and the kind "block" is skipped
    // without a message.
    b.Rules = {{" ads.example ", "deny", true, {}},
               {"ads.example", "deny", false, {kC1}},  // the same rule after trimming
               {"/(unclosed/", "deny", true, {}},
               {"bad domain!", "allow", true, {}},
               {"ADS.example", "allow", true, {}},
               {"x.example", "block", true, {}}};
    b.Upstreams = std::vector<std::string>{"1.1.1.1:53", "nonsense upstream"};

    auto r = mustApply(replica, b);
    // The 8 refusals are four lists, one address, two rules and the upstream list. upstreams=false
    // because the refused list left the saved one as it was.
    EXPECT_EQ(flags(r), "lists=true upstreams=false local_dns=false counts=1/0/2/1 rejected=8");
    EXPECT_EQ(replica.policy(), (std::vector<std::string>{
                                    "list|https://lists.example/Good.txt|1|",
                                    "rule|ads.example|allow|1",
                                    "rule|ads.example|deny|1",
                                    "client|c1c1c1c1c1c1c1c1|Laptop|0|0|0",
                                    "ip|10.0.0.1|c1c1c1c1c1c1c1c1",
                                    "ip|10.0.0.2|c1c1c1c1c1c1c1c1",
                                    "setting|upstreams|[\"8.8.8.8:53\"]",
                                }));
    // Applying it again fails nowhere and changes nothing.
    EXPECT_EQ(flags(mustApply(replica, b)), "lists=false upstreams=false local_dns=false counts=1/0/2/1 rejected=8");
}

TEST(SyncApply, UpstreamListEmptyIsKeptApartFromNone) {
    Server primary, replica;
    primary.exec("INSERT INTO settings VALUES('upstreams', '[]')");
    auto b = mustExport(primary);
    ASSERT_TRUE(b.Upstreams.has_value());
    EXPECT_NE(encodeSyncBundle(b).find(R"("upstreams":[])"), std::string::npos);
    // Sends the bundle through its JSON text, so the test also fails if encoding or decoding turns
    // the empty list into no list.
    auto r = mustApply(replica, *decodeSyncBundle(encodeSyncBundle(b)));
    EXPECT_TRUE(r.UpstreamsChanged);
    // Compares with an optional that holds an empty list; nullopt would be the sign of a removed
    // list.
    EXPECT_EQ(r.Upstreams, std::vector<std::string>{});
    auto saved = replica->Upstreams();
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->Saved);
    EXPECT_TRUE(saved->List.empty());
    // The stored text is already [], so writing it again is no change.
    EXPECT_FALSE(mustApply(replica, b).UpstreamsChanged);

    // No saved list on the primary: the replica's goes too, once.
    primary.exec("DELETE FROM settings WHERE k='upstreams'");
    b = mustExport(primary);
    EXPECT_EQ(encodeSyncBundle(b).find("upstreams"), std::string::npos);
    r = mustApply(replica, b);
    EXPECT_TRUE(r.UpstreamsChanged);
    // A change flag together with no list is how the caller learns that the saved list was
    // removed.
    EXPECT_FALSE(r.Upstreams.has_value());
    saved = replica->Upstreams();
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->Saved);
    EXPECT_FALSE(mustApply(replica, b).UpstreamsChanged);
}

TEST(SyncApply, UpstreamsAreStoredInTheValidatorsForm) {
    Server replica;
    SyncBundle b{.Format = "wardlet-sync", .Version = 1};
    b.Upstreams = std::vector<std::string>{"1.1.1.1", "[2606:4700::1111]:53"};
    auto r = mustApply(replica, b);
    EXPECT_TRUE(r.UpstreamsChanged);
    const std::vector<std::string> want{"1.1.1.1:53", "[2606:4700::1111]:53"};
    EXPECT_EQ(r.Upstreams, want);
    auto saved = replica->Upstreams();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->List, want);
    EXPECT_FALSE(mustApply(replica, b).UpstreamsChanged);
}

TEST(SyncApply, CategoryStateAndFeedListsAgreeWithTheBundle) {
    Server replica;
    // "ads" is on here through its scope and its feed lists; the bundle does
    // not carry it. "malware" comes in switched off while its lists are on.
    replica.exec("INSERT INTO category_scopes VALUES('ads', 1, 1), ('malware', 1, 1);"
                 "INSERT INTO lists(url, enabled, category) VALUES"
                 " ('https://feeds.example/ads.txt', 1, 'ads'),"
                 " ('https://feeds.example/malware.txt', 1, 'malware'),"
                 " ('https://feeds.example/legacy.txt', 1, 'legacy')");
    SyncBundle b{.Format = "wardlet-sync", .Version = 1};
    b.Categories = {{"malware", false, true, {}}, {" malware ", true, true, {}}};  // first wins
    auto r = mustApply(replica, b);
    EXPECT_TRUE(r.ListsChanged);
    EXPECT_EQ(r.Categories, 1);
    auto states = replica->CategoryStates();
    ASSERT_TRUE(states.has_value());
    // "ads" lost its scope and its feed, and "legacy" lost the feed it was known from, so only
    // "malware" remains.
    ASSERT_EQ(states->size(), 1u);
    EXPECT_FALSE(states->at("malware").Enabled);
    // The feed of "malware" went from 1 to 0 to follow its category, and the other two feeds were
    // deleted.
    EXPECT_EQ(replica.rowsOf("SELECT url, enabled, category FROM lists ORDER BY url"),
              std::vector<std::string>{"https://feeds.example/malware.txt|0|malware"});
    EXPECT_FALSE(mustApply(replica, b).ListsChanged);
}

// The bundle names a feed's URL as a disabled user list. The upsert must leave that row alone, so
// it keeps its category and its enabled flag.
TEST(SyncApply, ABundleListEqualToAFeedListLeavesTheFeedAlone) {
    Server replica;
    replica.exec("INSERT INTO category_scopes VALUES('ads', 1, 1);"
                 "INSERT INTO lists(url, enabled, category) VALUES('https://feeds.example/ads.txt', 1, 'ads');"
                 "INSERT INTO lists(url, enabled) VALUES('https://gone.example/x.txt', 1)");
    SyncBundle b{.Format = "wardlet-sync", .Version = 1};
    b.Lists = {{"https://feeds.example/ads.txt", false}};
    b.Categories = {{"ads", true, true, {}}};
    // In the first round the before-image holds gone.example, in the second it is empty; the
    // after-image holds the feed's URL both times, so the two differ in each round.
    for (int i = 0; i < 2; ++i) {
        auto r = mustApply(replica, b);
        EXPECT_TRUE(r.ListsChanged) << i;  // the url is never one of the replica's user lists
        // Counts the entries that passed the checks, not the rows that were written.
        EXPECT_EQ(r.Lists, 1);
        EXPECT_EQ(replica.rowsOf("SELECT url, enabled, category FROM lists ORDER BY url"),
                  std::vector<std::string>{"https://feeds.example/ads.txt|1|ads"});
    }
}

TEST(SyncApply, LocalDNSIsStoredTrimmedAndInvalidTextDeletesIt) {
    Server replica;
    SyncBundle b{.Format = "wardlet-sync", .Version = 1, .LocalDNS = std::string(" {\"x\":1} ")};
    EXPECT_TRUE(mustApply(replica, b).LocalDNSChanged);
    EXPECT_EQ(replica.rowsOf("SELECT v FROM settings WHERE k='local_dns'"), std::vector<std::string>{"{\"x\":1}"});
    EXPECT_FALSE(mustApply(replica, b).LocalDNSChanged);
    // Text that is not JSON is treated like a missing value, so the apply succeeds and removes the
    // setting instead of keeping the old one.
    b.LocalDNS = "{not json";
    EXPECT_TRUE(mustApply(replica, b).LocalDNSChanged);
    EXPECT_TRUE(replica.rowsOf("SELECT v FROM settings WHERE k='local_dns'").empty());
}

TEST(SyncApply, AFailedStatementRollsEverythingBack) {
    Server replica;
    // A rule that applyRules has already deleted by the time the new insert fails; it can only be
    // there afterwards if the transaction was rolled back.
    replica.exec("INSERT INTO rules_v2(domain, kind, global) VALUES('keep.example', 'deny', 1)");
    const auto before = replica.policy();
    // A trigger stands in for any statement failing halfway.
    replica.exec("CREATE TRIGGER no_rules BEFORE INSERT ON rules_v2 BEGIN SELECT RAISE(ABORT, 'refused'); END");
    SyncBundle b{.Format = "wardlet-sync", .Version = 1};
    // Lists are written before rules, so this one is already inserted when the trigger fires and
    // must be gone again at the end.
    b.Lists = {{"https://new.example/x.txt", true}};
    b.Rules = {{"new.example", "deny", true, {}}};
    auto r = replica->ApplySyncBundle(b, realValidators());
    ASSERT_FALSE(r.has_value());
    // The database's own message reaches the caller, so the cause of a failed apply can be seen.
    EXPECT_NE(r.error().message().find("refused"), std::string::npos);
    EXPECT_EQ(replica.policy(), before);
}

}  // namespace
}  // namespace wardlet::store
