/*
 * Checks that a policy survives being written out as a document and read back, and that loading
 * one only adds or widens. Import tests start from rows planted with SQL or from an empty server,
 * build a document by hand or through mustExport, and load it with mustImport or Import; client
 * matching is driven through importClient in a transaction of its own. Outcomes are compared as
 * JSON text, as table rows or as policy snapshots taken before and after, so the expected strings
 * also pin key order and error wording.
 */
#include "store/transfer.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "store/policy_test_util.hpp"

namespace wardlet::store {
namespace {

// The SQL in fill spells these ids out again, so a change here has to be made there too.
constexpr const char* kC1 = "c1c1c1c1c1c1c1c1";
constexpr const char* kC2 = "c2c2c2c2c2c2c2c2";

// A server with a user list, a feed list, an enabled and a disabled category,
// rules of both kinds and scopes, and clients named by them or not.
void fill(Server& s) {
    // The b list goes in before the a list so that a sorted export would be noticed. The row with
    // category 'ads' is the feed list, social is the disabled category, and c3 is named by no rule
    // or category; none of the three may appear in an export.
    s.exec("INSERT INTO lists(url, enabled) VALUES('https://b.example/list.txt', 1), ('https://a.example/list.txt', 0);"
           "INSERT INTO lists(url, enabled, category) VALUES('https://feeds.example/ads.txt', 1, 'ads');"
           "INSERT INTO category_scopes VALUES('ads', 1, 0), ('social', 0, 1), ('malware', 1, 1);"
           "INSERT INTO category_clients VALUES('ads', 'c1c1c1c1c1c1c1c1');"
           "INSERT INTO clients(id, name, auto, last_seen) VALUES"
           " ('c1c1c1c1c1c1c1c1', 'Laptop', 0, 5), ('c2c2c2c2c2c2c2c2', 'Phone', 0, 0),"
           " ('c3c3c3c3c3c3c3c3', 'Unnamed', 0, 0);"
           "INSERT INTO client_ips VALUES('10.0.0.1', 'c1c1c1c1c1c1c1c1'), ('10.0.0.2', 'c2c2c2c2c2c2c2c2'),"
           " ('10.0.0.3', 'c3c3c3c3c3c3c3c3');"
           "INSERT INTO rules_v2(domain, kind, global) VALUES('ads.example', 'deny', 1), ('ok.example', 'allow', 0);"
           "INSERT INTO rule_clients SELECT id, 'c2c2c2c2c2c2c2c2' FROM rules_v2 WHERE domain='ok.example'");
}

// A failed export is recorded and the test goes on with an empty document. The message is
// evaluated only on failure, so error() is not reached on a good result.
Export mustExport(Server& s, bool lists = true, bool rules = true) {
    auto e = s->Export(lists, rules);
    EXPECT_TRUE(e.has_value()) << e.error().message();
    return e.value_or(Export{});
}

// Rule texts go through parseRuleText, so the tests see its real normalisation and error messages.
ImportResult mustImport(Server& s, const Export& doc, bool dryRun = false) {
    auto r = s->Import(dryRun, parseRuleText, doc);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(ImportResult{});
}

// One string covers the counts, the refused entries and the dry-run flag together.
std::string text(const ImportResult& r) { return base::dumpJson(toJson(r)); }

TEST(Export, DocumentShapeAndSelection) {
    Server s;
    fill(s);
    auto doc = mustExport(s);
    EXPECT_EQ(doc.ExportedAt, "2023-11-14T22:13:20Z");
    // Malware has no "clients" key because its array is empty. The allow rule comes before the
    // deny rule, which is neither insertion order nor alphabetical order by domain.
    EXPECT_EQ(base::dumpJson(toJson(doc)),
              R"({"format":"wardlet-export","version":1,"exported_at":"2023-11-14T22:13:20Z",)"
              R"("lists":[{"url":"https://b.example/list.txt","enabled":true},{"url":"https://a.example/list.txt","enabled":false}],)"
              R"("categories":[{"id":"ads","enabled":true,"global":false,"clients":["c1c1c1c1c1c1c1c1"]},)"
              R"({"id":"malware","enabled":true,"global":true}],)"
              R"("rules":[{"domain":"ok.example","kind":"allow","global":false,"clients":["c2c2c2c2c2c2c2c2"]},)"
              R"({"domain":"ads.example","kind":"deny","global":true}],)"
              R"("clients":[{"id":"c1c1c1c1c1c1c1c1","name":"Laptop","ips":["10.0.0.1"]},)"
              R"({"id":"c2c2c2c2c2c2c2c2","name":"Phone","ips":["10.0.0.2"]}]})");

    // Leaving out the lists drops the categories as well, and the clients shrink to those the
    // remaining content names: c1 was named by the ads category alone and goes, c2 stays through
    // the ok.example rule.
    auto rulesOnly = base::dumpJson(toJson(mustExport(s, false, true)));
    EXPECT_EQ(rulesOnly.find("\"lists\""), std::string::npos);
    EXPECT_EQ(rulesOnly.find("\"categories\""), std::string::npos);
    EXPECT_EQ(rulesOnly.find(kC1), std::string::npos);
    EXPECT_NE(rulesOnly.find(kC2), std::string::npos);

    // With both parts off no client is named either, so that array vanishes too. Export leaves
    // Server unset, hence the assignment by hand.
    Export withServer = mustExport(s, false, false);
    withServer.Server = ExportServer{"srv", "Home"};
    EXPECT_EQ(base::dumpJson(toJson(withServer)),
              R"({"format":"wardlet-export","version":1,"exported_at":"2023-11-14T22:13:20Z","server":{"id":"srv","name":"Home"}})");
    // The indented form must decode to the same document as the compact one; writing both out
    // again compares every field at once.
    auto back = decodeExport(base::dumpJson(toJson(doc), 2));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(base::dumpJson(toJson(*back)), base::dumpJson(toJson(doc)));
}

TEST(Export, DecodeServerForms) {
    // A null server counts as absent, and the missing version does not make decoding fail.
    auto absent = decodeExport(R"({"format":"wardlet-export","server":null})");
    ASSERT_TRUE(absent.has_value()) << absent.error().message();
    EXPECT_FALSE(absent->Server.has_value());

    // Neither format nor version is present and "extra" is unknown, yet the server is still read.
    auto given = decodeExport(R"({"server":{"id":"srv","name":"Home","extra":1}})");
    ASSERT_TRUE(given.has_value()) << given.error().message();
    ASSERT_TRUE(given->Server.has_value());
    EXPECT_EQ(given->Server->ID, "srv");
    EXPECT_EQ(given->Server->Name, "Home");

    // The message carries the path to the fault: a bad field inside the server object adds
    // "server:" after "export:".
    const std::pair<const char*, const char*> bad[] = {
        {R"({"server":"srv"})", R"(export: "server" must be an object)"},
        {R"({"server":{"id":5}})", R"(export: server: "id" must be a string)"},
    };
    for (const auto& [doc, message] : bad) {
        auto got = decodeExport(doc);
        ASSERT_FALSE(got.has_value()) << doc;
        EXPECT_EQ(got.error().message(), message);
    }
}

TEST(Import, IntoTheSameServerChangesNothing) {
    Server s;
    fill(s);
    const auto before = s.policy();
    auto doc = mustExport(s);
    // Two lists, not three, because the feed list never entered the document; likewise two clients
    // match, since c3 was not exported.
    EXPECT_EQ(text(mustImport(s, doc)),
              R"({"dry_run":false,"lists":{"added":0,"existing":2,"invalid":[]},)"
              R"("rules":{"added":0,"merged":0,"unchanged":2,"invalid":[]},"clients":{"matched":2,"created":0}})");
    EXPECT_EQ(s.policy(), before);
}

TEST(Import, DryRunGivesTheRealRunsCountsAndChangesNothing) {
    Server from, to;
    fill(from);
    // The target knows the phone under another id and in lower case, with no address, so only its
    // name can match. Its ok.example rule has no clients yet, which leaves the import something to
    // merge.
    to.exec("INSERT INTO clients(id, name) VALUES('dddddddddddddddd', 'phone');"
            "INSERT INTO rules_v2(domain, kind, global) VALUES('ok.example', 'allow', 0)");
    auto doc = mustExport(from);
    // One unusable list and one unusable rule make both runs report refused entries as well as
    // counts.
    doc.Lists.push_back({" ftp://x.example/l ", true});
    doc.Rules.push_back({"/(/", "deny", true, {}});
    const auto before = to.policy();
    // The dry run has to come first: after the real one the same document would find its lists and
    // rules already there and count differently.
    auto dry = mustImport(to, doc, true);
    EXPECT_TRUE(dry.DryRun);
    EXPECT_EQ(to.policy(), before);
    auto real = mustImport(to, doc);
    EXPECT_FALSE(real.DryRun);
    dry.DryRun = false;
    EXPECT_EQ(text(dry), text(real));
    // Laptop is created and Phone matches 'phone'. The ads.example rule is new, while ok.example
    // gains the matched phone and counts as merged. The refused URL keeps its surrounding blanks.
    EXPECT_EQ(text(real),
              R"({"dry_run":false,"lists":{"added":2,"existing":0,"invalid":[" ftp://x.example/l "]},)"
              R"("rules":{"added":1,"merged":1,"unchanged":0,"invalid":[{"domain":"/(/","error":)"
              R"("invalid regex: missing ): (?i)("}]},"clients":{"matched":1,"created":1}})");
    EXPECT_NE(to.policy(), before);
}

TEST(Import, EmptyDocumentImportsNothing) {
    Server s;
    fill(s);
    const auto before = s.policy();
    Export doc{.Format = "wardlet-export", .Version = 1};
    EXPECT_EQ(text(mustImport(s, doc)),
              R"({"dry_run":false,"lists":{"added":0,"existing":0,"invalid":[]},)"
              R"("rules":{"added":0,"merged":0,"unchanged":0,"invalid":[]},"clients":{"matched":0,"created":0}})");
    EXPECT_EQ(s.policy(), before);
}

TEST(Import, ListURLsAreCheckedAndStoredInTheAPIsCanonicalForm) {
    Server s;
    s.exec("INSERT INTO lists(url, enabled) VALUES('https://known.example/l.txt', 0)");
    // Format and version stay unset here, and the import goes through all the same.
    Export doc;
    doc.Lists = {{"  mailto:x@example.com ", true},
                 {"https:///nohost", true},
                 {"not a url", true},
                 {" HTTPS://New.Example/List.txt ", true},
                 {"https://new.example/List.txt", false},  // the same list
                 {"HTTPS://KNOWN.example/l.txt", true},
                 {"http://plain.example/x", false}};
    // Added are new.example and plain.example. Existing are the second spelling of new.example,
    // which meets the row added just before it, and KNOWN.example, which meets the planted one.
    auto r = mustImport(s, doc);
    EXPECT_EQ(r.Lists.Added, 2);
    EXPECT_EQ(r.Lists.Existing, 2);
    EXPECT_EQ(r.Lists.Invalid,
              (std::vector<std::string>{"  mailto:x@example.com ", "https:///nohost", "not a url"}));
    // Scheme and host are lowered but the path keeps its case. An existing row keeps its enabled
    // flag: known.example stays 0 although the document says true, and new.example stays 1 from
    // its first entry.
    EXPECT_EQ(s.rowsOf("SELECT url, enabled FROM lists ORDER BY url"),
              (std::vector<std::string>{"http://plain.example/x|0", "https://known.example/l.txt|0",
                                        "https://new.example/List.txt|1"}));
}

TEST(Import, RuleChecksInOrder) {
    Server s;
    s.exec("INSERT INTO rules_v2(domain, kind, global) VALUES('local.example', 'deny', 0)");
    Export doc;
    // The unknown client sinks the limited rule but not the global one for the same domain. "bad
    // domain!" also has a wrong action, and the domain error wins, so the text is checked before
    // the action. The last entry is trimmed and lowered, then widens local.example to global.
    doc.Rules = {{"scoped.example", "deny", false, {"eeeeeeeeeeeeeeee"}},
                 {"scoped.example", "allow", true, {"eeeeeeeeeeeeeeee"}},
                 {"x.example", "block", true, {}},
                 {"bad domain!", "block", true, {}},
                 {" LOCAL.example ", "deny", true, {}}};
    auto r = mustImport(s, doc);
    EXPECT_EQ(text(r),
              R"({"dry_run":false,"lists":{"added":0,"existing":0,"invalid":[]},)"
              R"("rules":{"added":1,"merged":1,"unchanged":0,"invalid":[)"
              R"({"domain":"scoped.example","error":"limited to clients this server does not know"},)"
              R"({"domain":"x.example","error":"action must be allow or deny"},)"
              R"({"domain":"bad domain!","error":"enter a domain like example.com, a wildcard like *.example.com, or a /regex/"}]},)"
              R"("clients":{"matched":0,"created":0}})");
    EXPECT_EQ(s.rowsOf("SELECT domain, kind, global FROM rules_v2 ORDER BY domain"),
              (std::vector<std::string>{"local.example|deny|1", "scoped.example|allow|1"}));
}

TEST(Import, ClientMatchingOrder) {
    Server s;
    // Garage is the only automatic client and Den the only one with a bound address, so each step
    // of the matching has one possible answer.
    s.exec("INSERT INTO clients(id, name, auto) VALUES"
           " ('1111111111111111', 'Kitchen', 0), ('2222222222222222', 'Den', 0),"
           " ('3333333333333333', 'Garage', 1);"
           "INSERT INTO client_ips VALUES('10.0.0.2', '2222222222222222')");
    struct Row {
        const char* name;
        ExportClient client;
        std::string wantID;  // empty: a created client
        bool created;
    };
    const Row rows[] = {
        {"id first, whatever the address and name", {"1111111111111111", "Den", {"10.0.0.2"}}, "1111111111111111", false},
        {"then the first bound address", {"9999999999999999", "Kitchen", {"10.9.9.9", "10.0.0.2:53"}}, "2222222222222222", false},
        {"then a manual client's name, any case", {"", " kITCHEN ", {"bogus"}}, "1111111111111111", false},
        {"an automatic client's name does not match", {"ab", "garage", {}}, "", true},
        {"a valid document id is kept", {"abcdef01-2345", "", {"10.0.0.7", "10.0.0.7"}}, "abcdef01-2345", true},
    };
    for (const auto& r : rows) {
        // Each row has its own transaction, dropped at the end of the pass; this thread could not
        // begin another while still holding the writer.
        auto tx = s->Begin();
        ASSERT_TRUE(tx.has_value());
        auto got = importClient(*tx, r.client.ID, r.client.Name, r.client.IPs);
        ASSERT_TRUE(got.has_value()) << r.name << ": " << got.error().message();
        EXPECT_EQ(got->Created, r.created) << r.name;
        // A generated id cannot be predicted, so an empty wantID skips the comparison.
        if (!r.wantID.empty()) {
            EXPECT_EQ(got->ID, r.wantID) << r.name;
        }
        // Without the commit the destructor would roll the created clients back and the queries
        // below would find nothing.
        ASSERT_TRUE(tx->Commit());
    }
    // The empty name became "imported-" plus the first six characters of the id, and the client is
    // a manual one. Its address, given twice, is bound once.
    EXPECT_EQ(s.rowsOf("SELECT id, name, auto FROM clients WHERE id='abcdef01-2345'"),
              std::vector<std::string>{"abcdef01-2345|imported-abcdef|0"});
    EXPECT_EQ(s.rowsOf("SELECT ip FROM client_ips WHERE client_id='abcdef01-2345'"), std::vector<std::string>{"10.0.0.7"});
    // The exact spelling finds the created client and not the planted 'Garage'.
    auto fresh = s.rowsOf("SELECT id, name FROM clients WHERE name='garage'");
    ASSERT_EQ(fresh.size(), 1u);
    const std::string id = fresh[0].substr(0, fresh[0].find('|'));
    EXPECT_EQ(id.size(), 16u);
    EXPECT_NE(id, "ab");
}

TEST(Import, EmptyNameGetsImportedPrefixOfAFreshID) {
    Server s;
    Export doc;
    doc.Clients = {{"x", "", {}}};
    auto r = mustImport(s, doc);
    EXPECT_EQ(r.Clients.Created, 1);
    auto rows = s.rowsOf("SELECT id, name FROM clients");
    ASSERT_EQ(rows.size(), 1u);
    // Rows read "id|name", and a generated id is 16 characters long.
    const std::string id = rows[0].substr(0, 16);
    EXPECT_EQ(rows[0], id + "|imported-" + id.substr(0, 6));
}

TEST(Import, CategoriesOnlyWiden) {
    Server s;
    // Malware starts disabled but global, ads enabled for one client only, so each can be widened
    // in a different direction.
    s.exec("INSERT INTO category_scopes VALUES('malware', 0, 1), ('ads', 1, 0);"
           "INSERT INTO clients(id, name) VALUES('1111111111111111', 'Kitchen');"
           "INSERT INTO category_clients VALUES('ads', '1111111111111111')");
    Export doc;
    doc.Clients = {{"abababababababab", "Phone", {"10.0.0.5"}}};
    doc.Categories = {{"malware", true, false, {"1111111111111111"}},  // stays global, comes on
                      {"ads", true, false, {"abababababababab", "eeeeeeeeeeeeeeee"}},
                      {"social", false, true, {}},                       // disabled: ignored
                      {" ", true, true, {}},                              // blank: ignored
                      {"gambling", true, false, {"eeeeeeeeeeeeeeee"}}};  // nobody known: ignored
    // The result has no counts for categories, so only the tables can show what happened.
    mustImport(s, doc);
    EXPECT_EQ(s.rowsOf("SELECT * FROM category_scopes ORDER BY 1"),
              (std::vector<std::string>{"ads|1|0", "malware|1|1"}));
    // The created Phone joins ads beside Kitchen, and the unknown id is dropped without losing the
    // rest of the entry. Malware records its client even though it stays global.
    EXPECT_EQ(s.rowsOf("SELECT * FROM category_clients ORDER BY 1, 2"),
              (std::vector<std::string>{"ads|1111111111111111", "ads|abababababababab",
                                        "malware|1111111111111111"}));
}

TEST(Import, AFailedStatementRollsEverythingBack) {
    Server s;
    const auto before = s.policy();
    // RAISE(ABORT) undoes only the failing statement and leaves the transaction open in SQLite, so
    // the rollback of everything else has to come from the import.
    s.exec("CREATE TRIGGER no_rules BEFORE INSERT ON rules_v2 BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Export doc;
    doc.Clients = {{"abababababababab", "Phone", {"10.0.0.5"}}};
    doc.Lists = {{"https://x.example/l", true}};
    doc.Rules = {{"a.example", "deny", true, {}}};
    // Called directly, since mustImport would count the expected failure as a test failure.
    auto r = s->Import(false, parseRuleText, doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("refused"), std::string::npos);
    EXPECT_EQ(s.policy(), before);
}

}  // namespace
}  // namespace wardlet::store
