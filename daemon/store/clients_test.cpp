/*
 * Exercises the client registry of Store against a real database: binding addresses, enrolling and
 * merging clients, tokens, revocation, batch stamping and statistics. Each test acts through
 * store_, then reads the tables back with raw SQL, so a wrong row shows even where the returned
 * value looks right. Time comes from clock_, which tests advance by hand, so stamps are exact sums
 * over kStart. Triggers that raise an abort make a chosen statement fail, which shows what a
 * transaction or savepoint undoes. The last test runs writers and readers in parallel and checks
 * only what must hold in whatever order they ran.
 */
#include "store/clients.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "store/store_fixture.hpp"

namespace wardlet::store {
namespace {

using Strings = std::vector<std::string>;

// Drops the value and keeps the error, so that calls with different result types fit one table of
// functions returning Status.
template <class T>
Status statusOf(const Result<T>& r) {
    if (!r) return fail(r.error());
    return {};
}

// Turns an unexpected true into a failure, so a table row that wants success passes only when the
// answer is false.
Status falseOrError(const Result<bool>& r) {
    if (!r) return fail(r.error());
    if (*r) return fail("true");
    return {};
}

// The helpers report a failed call with EXPECT and return an empty fallback, so a test goes on
// after it. The streamed error() is evaluated only when the expectation fails, hence never on a
// result that holds a value.
class ClientsTest : public StoreFixture {
  protected:
    std::string forIP(std::string_view ip) {
        auto id = store_->ClientForIP(ip);
        EXPECT_TRUE(id.has_value()) << id.error().message();
        return id.value_or("");
    }

    TouchResult touch(std::string_view id, std::string_view name, std::string_view ip) {
        auto r = store_->TouchClient(id, name, ip);
        EXPECT_TRUE(r.has_value()) << r.error().message();
        return r.value_or(TouchResult{});
    }

    std::string issue(std::string_view id) {
        auto t = store_->IssueToken(id);
        EXPECT_TRUE(t.has_value()) << t.error().message();
        return t.value_or("");
    }

    // Links of the rule x.example and of the category ads, "client" each.
    void linkEverywhere(std::string_view client) {
        // The links below refer to rule 1, so it is made first; OR IGNORE accepts a rule that is
        // already there.
        exec("INSERT OR IGNORE INTO rules_v2(id, domain, kind) VALUES(1, 'x.example', 'deny')");
        exec("INSERT INTO rule_clients(rule_id, client_id) VALUES(1, '" + std::string(client) +
             "')");
        exec("INSERT INTO category_clients(category, client_id) VALUES('ads', '" +
             std::string(client) + "')");
    }
    // Rule links come first and category links after them, each group sorted by itself. Expected
    // lists therefore start with "rule" although "cat" sorts lower.
    Strings links() {
        auto out =
            rowsOf("SELECT 'rule ' || rule_id || ' ' || client_id FROM rule_clients ORDER BY 1");
        for (auto& r : rowsOf(
                 "SELECT 'cat ' || category || ' ' || client_id FROM category_clients ORDER BY 1"))
            out.push_back(r);
        return out;
    }
    Strings ipRows() { return rowsOf("SELECT ip, client_id FROM client_ips ORDER BY ip"); }
};

TEST_F(ClientsTest, ClientForIPMakesOneAutomaticClientPerAddress) {
    // Moved away from the start, so that the stamp below can only come from the clock at the time
    // of the call.
    clock_.Advance(std::chrono::seconds(5));
    const auto id = forIP("192.168.1.20");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
    // An automatic client takes the address as its name until someone renames it.
    EXPECT_EQ(rowsOf("SELECT id, name, auto, last_seen, revoked FROM clients"),
              Strings{id + "|192.168.1.20|1|" + std::to_string(kStart + 5) + "|0"});
    // The second call finds the owner in its first look-up and never opens a transaction.
    EXPECT_EQ(forIP("192.168.1.20"), id);
    EXPECT_NE(forIP("192.168.1.21"), id);
    EXPECT_TRUE(store_->isKnown("192.168.1.20"));
    // Refused before the database is touched; otherwise all requests without an address would
    // share one client.
    EXPECT_FALSE(store_->ClientForIP("").has_value());
}

TEST_F(ClientsTest, TouchClientNamesNewClientsAndNeverRenamesExistingOnes) {
    struct Case {
        const char* name;
        std::string id, given, want;
    };
    // The default name is at most the first 8 characters of the id. The 16-character id gives
    // "01234567", while "ab-cd" has only 5 and is kept whole.
    const Case cases[] = {
        {"empty name takes 8 characters of the id", "0123456789abcdef", "", "01234567"},
        {"a short id is taken whole", "ab-cd", "", "ab-cd"},
        {"a given name is trimmed", "feedfacefeedface", "  Laptop ", "Laptop"},
    };
    for (const auto& c : cases) {
        // Without an address TouchClient stops after the client row, so Moved stays false.
        auto r = touch(c.id, c.given, "");
        EXPECT_EQ(r, (TouchResult{.ID = c.id, .Moved = false})) << c.name;
        EXPECT_EQ(store_->ClientName(c.id), c.want) << c.name;
    }
    clock_.Advance(std::chrono::seconds(60));
    // For an id that exists only last_seen is updated. The new name is ignored, so a device that
    // reports its own name cannot undo a rename.
    touch("0123456789abcdef", "Other name", "");
    EXPECT_EQ(rowsOf("SELECT name, auto, last_seen FROM clients WHERE id='0123456789abcdef'"),
              Strings{"01234567|0|" + std::to_string(kStart + 60)});
}

TEST_F(ClientsTest, TouchClientMergesAnAutomaticPreviousOwner) {
    const auto autoID = forIP("10.0.0.1");
    // A second address, which the later touch does not mention, shows whether the merge moves
    // everything or just the address at hand.
    ASSERT_TRUE(store_->AddClientIP(autoID, "10.0.0.2").has_value());
    linkEverywhere(autoID);
    const auto autoToken = issue(autoID);

    auto r = touch("phone-0001", "Phone", "10.0.0.1");
    EXPECT_EQ(r, (TouchResult{.ID = "phone-0001", .Moved = true}));
    EXPECT_EQ(ipRows(), (Strings{"10.0.0.1|phone-0001", "10.0.0.2|phone-0001"}));
    EXPECT_EQ(links(), (Strings{"rule 1 phone-0001", "cat ads phone-0001"}));
    EXPECT_EQ(rowsOf("SELECT id FROM clients"), Strings{"phone-0001"});
    // The token is the one thing not carried over: it was issued for the automatic client and must
    // not start to identify the phone.
    EXPECT_EQ(store_->ClientByToken(autoToken).error(), ErrNotFound);
    EXPECT_TRUE(rowsOf("SELECT * FROM client_tokens").empty());

    // Bound already: nothing moves.
    EXPECT_EQ(touch("phone-0001", "", "10.0.0.2"),
              (TouchResult{.ID = "phone-0001", .Moved = false}));
}

TEST_F(ClientsTest, TouchClientTakesOnlyTheOneAddressFromAManualOwner) {
    touch("desk-0001", "Desk", "10.0.0.1");
    ASSERT_TRUE(store_->AddClientIP("desk-0001", "10.0.0.2").has_value());
    linkEverywhere("desk-0001");

    EXPECT_EQ(touch("phone-0001", "Phone", "10.0.0.1"),
              (TouchResult{.ID = "phone-0001", .Moved = true}));
    EXPECT_EQ(ipRows(), (Strings{"10.0.0.1|phone-0001", "10.0.0.2|desk-0001"}));
    EXPECT_EQ(links(), (Strings{"rule 1 desk-0001", "cat ads desk-0001"}));
    EXPECT_EQ(rowsOf("SELECT id FROM clients ORDER BY id"), (Strings{"desk-0001", "phone-0001"}));
}

TEST_F(ClientsTest, TouchClientIsAllOrNothing) {
    const auto autoID = forIP("10.0.0.1");
    linkEverywhere(autoID);
    // Deleting the old client is the last step of the merge, so this failure comes after the new
    // client, the address and the links have been written. ABORT undoes only the failing
    // statement; the rest has to go back with the transaction.
    exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON clients BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = store_->TouchClient("phone-0001", "Phone", "10.0.0.1");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(ipRows(), Strings{"10.0.0.1|" + autoID});
    EXPECT_EQ(links(), (Strings{"rule 1 " + autoID, "cat ads " + autoID}));
    // The phone's own row, inserted first in the same transaction, is gone too.
    EXPECT_EQ(rowsOf("SELECT id FROM clients"), Strings{autoID});
}

TEST_F(ClientsTest, AddClientIPPrunesTheAutomaticClientItEmptied) {
    const auto autoID = forIP("10.0.0.1");
    linkEverywhere(autoID);
    touch("desk-0001", "Desk", "10.0.0.9");

    // Unlike TouchClient, AddClientIP does not merge. It rebinds the one address, and prune then
    // deletes the automatic client, which has no address left.
    ASSERT_TRUE(store_->AddClientIP("desk-0001", "10.0.0.1").has_value());
    EXPECT_EQ(ipRows(), (Strings{"10.0.0.1|desk-0001", "10.0.0.9|desk-0001"}));
    EXPECT_EQ(rowsOf("SELECT id FROM clients"), Strings{"desk-0001"});
    EXPECT_TRUE(links().empty());  // dangling, so deleted, not moved
    // Pruning removes links to clients, never the rule they belonged to.
    EXPECT_EQ(rowsOf("SELECT domain FROM rules_v2"), Strings{"x.example"});
}

TEST_F(ClientsTest, RemoveClientIPOnlyUnbindsItsOwnAddress) {
    touch("desk-0001", "Desk", "10.0.0.1");
    touch("phone-0001", "Phone", "10.0.0.2");
    // The DELETE matches on address and owner together, so another client's address matches no
    // row. That still counts as success.
    ASSERT_TRUE(store_->RemoveClientIP("desk-0001", "10.0.0.2").has_value());
    EXPECT_EQ(ipRows(), (Strings{"10.0.0.1|desk-0001", "10.0.0.2|phone-0001"}));

    ASSERT_TRUE(store_->RemoveClientIP("desk-0001", "10.0.0.1").has_value());
    EXPECT_EQ(ipRows(), (Strings{"10.0.0.2|phone-0001"}));
    // Forgetting the address matters: NoteClients takes a known address as bound and would not
    // look for its owner again.
    EXPECT_FALSE(store_->isKnown("10.0.0.1"));
    // A manual client without addresses stays.
    EXPECT_EQ(rowsOf("SELECT id FROM clients ORDER BY id"), (Strings{"desk-0001", "phone-0001"}));
}

TEST_F(ClientsTest, DeleteClientRemovesEverythingButItsRules) {
    touch("desk-0001", "Desk", "10.0.0.1");
    linkEverywhere("desk-0001");
    const auto token = issue("desk-0001");
    ASSERT_TRUE(store_->DeleteClient("desk-0001").has_value());
    EXPECT_TRUE(rowsOf("SELECT * FROM clients").empty());
    EXPECT_TRUE(ipRows().empty());
    EXPECT_TRUE(links().empty());
    EXPECT_TRUE(rowsOf("SELECT * FROM client_tokens").empty());
    // A rule may apply to other clients as well, so it outlives the one deleted here.
    EXPECT_EQ(rowsOf("SELECT domain FROM rules_v2"), Strings{"x.example"});
    EXPECT_EQ(store_->ClientByToken(token).error(), ErrNotFound);
    // The address is no longer taken for bound: the next batch gives it a client.
    EXPECT_FALSE(store_->isKnown("10.0.0.1"));
    // Had the address stayed known, the batch would skip the look-up and stamp nobody, leaving the
    // address without an owner.
    store_->NoteClients({"10.0.0.1"});
    EXPECT_EQ(rowsOf("SELECT name, auto FROM clients"), Strings{"10.0.0.1|1"});
}

TEST_F(ClientsTest, ErrorValuesOfMissingClients) {
    struct Case {
        const char* name;
        std::function<Status()> op;
        std::optional<Error> want;  // nothing: success
    };
    // An operation that needs its client reports ErrNotFound, either from clientExists or because
    // its UPDATE changed no row. Deletions succeed when there is nothing to delete, so they can be
    // repeated, and the two flag queries read a missing row as false.
    const Case cases[] = {
        {"RenameClient", [&] { return store_->RenameClient("nobody", "x"); }, ErrNotFound},
        {"SetRevoked true", [&] { return store_->SetRevoked("nobody", true); }, ErrNotFound},
        {"SetRevoked false", [&] { return store_->SetRevoked("nobody", false); }, ErrNotFound},
        {"AddClientIP", [&] { return store_->AddClientIP("nobody", "10.0.0.1"); }, ErrNotFound},
        {"IssueToken", [&] { return statusOf(store_->IssueToken("nobody")); }, ErrNotFound},
        {"ClientByToken", [&] { return statusOf(store_->ClientByToken("wt_00")); }, ErrNotFound},
        {"DeleteClient", [&] { return store_->DeleteClient("nobody"); }, std::nullopt},
        {"RemoveClientIP", [&] { return store_->RemoveClientIP("nobody", "10.0.0.1"); },
         std::nullopt},
        {"HasToken is false", [&] { return falseOrError(store_->HasToken("nobody")); },
         std::nullopt},
        {"IsRevoked is false", [&] { return falseOrError(store_->IsRevoked("nobody")); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto st = c.op();
        // ASSERT comes first because error() may be read only from a result that failed.
        if (c.want) {
            ASSERT_FALSE(st.has_value()) << c.name;
            EXPECT_EQ(st.error(), *c.want) << c.name << ": " << st.error().message();
        } else {
            EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
        }
    }
    // ClientName has no way to report an error: a missing client and a failed query both give the
    // empty string.
    EXPECT_EQ(store_->ClientName("nobody"), "");
    // The refused calls must leave no trace, in particular no address row from AddClientIP that
    // points at "nobody".
    EXPECT_TRUE(rowsOf("SELECT * FROM clients").empty());
    EXPECT_TRUE(ipRows().empty());
    EXPECT_EQ(ErrUnknownClient.message(), "unknown client");
    EXPECT_EQ(ErrNotFound.message(), "not found");
}

TEST_F(ClientsTest, TokensAreStoredAsDigestsAndTheLatestOneWins) {
    // Fixes the algorithm and the lower-case hex form. Stored digests are compared as text, so a
    // change in either would stop every issued token from matching.
    EXPECT_EQ(hashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    touch("phone-0001", "Phone", "");
    // Revoked beforehand, so that the check after issuing shows IssueToken clearing the flag.
    ASSERT_TRUE(store_->SetRevoked("phone-0001", true).has_value());

    const auto first = issue("phone-0001");
    // 24 random bytes give 48 hex digits; with the prefix "wt_" a token has 51 characters.
    EXPECT_TRUE(std::regex_match(first, std::regex("wt_[0-9a-f]{48}"))) << first;
    EXPECT_EQ(store_->IsRevoked("phone-0001"), false);
    EXPECT_EQ(store_->ClientByToken(first), "phone-0001");
    EXPECT_EQ(rowsOf("SELECT client_id, hash, created FROM client_tokens"),
              Strings{"phone-0001|" + hashToken(first) + "|" + std::to_string(kStart)});

    // The table holds one row per client, and issuing again overwrites its digest, which ends the
    // first token at once.
    const auto second = issue("phone-0001");
    EXPECT_NE(second, first);
    EXPECT_EQ(store_->ClientByToken(first).error(), ErrNotFound);
    EXPECT_EQ(store_->ClientByToken(second), "phone-0001");
    EXPECT_EQ(store_->HasToken("phone-0001"), true);
    // 50 of the 51 characters: the digest covers the whole text, so a token that is nearly
    // complete matches nothing.
    EXPECT_EQ(store_->ClientByToken(second.substr(0, 50)).error(), ErrNotFound);
}

TEST_F(ClientsTest, RevokingDeletesTheTokenAndClearingDoesNotBringItBack) {
    touch("phone-0001", "Phone", "");
    const auto token = issue("phone-0001");
    ASSERT_TRUE(store_->SetRevoked("phone-0001", true).has_value());
    EXPECT_EQ(store_->IsRevoked("phone-0001"), true);
    EXPECT_EQ(store_->HasToken("phone-0001"), false);
    EXPECT_EQ(store_->ClientByToken(token).error(), ErrNotFound);

    // Clearing the flag returns before the token table is touched. The digest was deleted on
    // revocation, so the client needs a new token from IssueToken.
    ASSERT_TRUE(store_->SetRevoked("phone-0001", false).has_value());
    EXPECT_EQ(store_->IsRevoked("phone-0001"), false);
    EXPECT_EQ(store_->HasToken("phone-0001"), false);
    EXPECT_EQ(store_->ClientByToken(token).error(), ErrNotFound);
}

TEST_F(ClientsTest, AFailedRevocationLeavesTheClientAsItWas) {
    touch("phone-0001", "Phone", "");
    const auto token = issue("phone-0001");
    // SetRevoked sets the flag first and deletes the token second; the trigger fails the second
    // step.
    exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON client_tokens BEGIN SELECT RAISE(ABORT, "
        "'refused'); END");
    ASSERT_FALSE(store_->SetRevoked("phone-0001", true).has_value());
    // Never revoked with a working token: the flag went back with the deletion.
    EXPECT_EQ(store_->IsRevoked("phone-0001"), false);
    EXPECT_EQ(store_->ClientByToken(token), "phone-0001");

    // A revoked flag set behind the registry's back (import, sync) still
    // stops the token.
    exec("UPDATE clients SET revoked=1");
    // The token row is still there. What stops it is the condition on the revoked flag in the
    // query's join.
    EXPECT_EQ(store_->ClientByToken(token).error(), ErrNotFound);
}

TEST_F(ClientsTest, TokenAndAddressLookUpsAnswerWhileTheWriterIsHeld) {
    touch("phone-0001", "Phone", "10.0.0.7");
    const auto token = issue("phone-0001");
    // The writer held by a transaction in progress, as by a batch of the
    // log: the look-ups answer from what was committed, without waiting.
    auto tx = store_->Begin();
    ASSERT_TRUE(tx.has_value()) << tx.error().message();
    // Neither change is committed yet, so readers must still find the flag clear and the address
    // bound.
    ASSERT_TRUE(tx->Exec("UPDATE clients SET revoked=1; DELETE FROM client_ips").has_value());
    EXPECT_EQ(store_->ClientByToken(token), "phone-0001");
    EXPECT_EQ(store_->ClientIPList("phone-0001"), Strings{"10.0.0.7"});
    ASSERT_TRUE(tx->Commit().has_value());
    // The same two calls now see the commit. The token's digest is still stored, but the flag
    // rules it out.
    EXPECT_EQ(store_->ClientByToken(token).error(), ErrNotFound);
    EXPECT_EQ(store_->ClientIPList("phone-0001"), Strings{});
}

TEST_F(ClientsTest, ClientsListManualFirstByNameWithSortedAddresses) {
    touch("b-000001", "bravo", "10.0.0.2");
    ASSERT_TRUE(store_->AddClientIP("b-000001", "10.0.0.10").has_value());
    touch("a-000001", "Alpha", "");
    issue("a-000001");
    const auto autoID = forIP("10.0.0.3");
    // This name would sort before "Alpha", so the client can end up last only because automatic
    // clients are listed after the others.
    exec("UPDATE clients SET name='0-first-by-name' WHERE id='" + autoID + "'");

    auto list = store_->Clients();
    ASSERT_TRUE(list.has_value()) << list.error().message();
    // Client compares all its fields, so those not named here are checked against their defaults,
    // such as Revoked being false.
    EXPECT_EQ(*list, (std::vector<Client>{
                         {.ID = "a-000001", .Name = "Alpha", .LastSeen = kStart, .Enrolled = true},
                         {.ID = "b-000001",
                          .Name = "bravo",
                          .LastSeen = kStart,
                          .IPs = {"10.0.0.10", "10.0.0.2"}},
                         {.ID = autoID,
                          .Name = "0-first-by-name",
                          .Auto = true,
                          .LastSeen = kStart,
                          .IPs = {"10.0.0.3"}},
                     }));
    // Pins the order of the keys as well as the values, and that a client without addresses gives
    // an empty array, not null.
    EXPECT_EQ(base::dumpJson(toJson((*list)[0])),
              R"({"id":"a-000001","name":"Alpha","auto":false,"last_seen":1700000000,"ips":[],)"
              R"("enrolled":true,"revoked":false})");

    auto ips = store_->ClientIPs();
    ASSERT_TRUE(ips.has_value());
    EXPECT_EQ(*ips,
              (std::unordered_map<std::string, std::string>{
                  {"10.0.0.2", "b-000001"}, {"10.0.0.10", "b-000001"}, {"10.0.0.3", autoID}}));
    EXPECT_EQ(store_->ClientIPList("b-000001"), (Strings{"10.0.0.10", "10.0.0.2"}));
    EXPECT_EQ(store_->ClientIPList("a-000001"), Strings{});

    // Renaming also clears auto. From then on prune leaves the client alone even when it loses its
    // last address.
    ASSERT_TRUE(store_->RenameClient(autoID, " Printer ").has_value());
    EXPECT_EQ(rowsOf("SELECT name, auto FROM clients WHERE id='" + autoID + "'"),
              Strings{"Printer|0"});
}

TEST_F(ClientsTest, NoteClientsMakesClientsAndStampsOwnersOncePerBatch) {
    touch("phone-0001", "Phone", "10.0.0.1");
    // Written past the store, so the database has the binding but the set of known addresses does
    // not.
    exec("INSERT INTO clients(id, name) VALUES('desk-0001', 'Desk')");
    exec("INSERT INTO client_ips(ip, client_id) VALUES('10.0.0.2', 'desk-0001')");  // bound
                                                                                    // elsewhere
    clock_.Advance(std::chrono::seconds(30));

    // One address of each kind: known, bound but not known, new, and empty, which is skipped.
    store_->NoteClients({"10.0.0.1", "10.0.0.2", "10.0.0.3", ""});
    const auto t = std::to_string(kStart + 30);
    auto rows = rowsOf("SELECT c.name, c.auto, c.last_seen FROM clients c ORDER BY c.name");
    EXPECT_EQ(rows, (Strings{"10.0.0.3|1|" + t, "Desk|0|" + t, "Phone|0|" + t}));
    EXPECT_TRUE(store_->isKnown("10.0.0.3"));
    // NoteClients marks just the addresses it created clients for, so this one is looked up again
    // in the next batch.
    EXPECT_FALSE(store_->isKnown("10.0.0.2"));  // found, not bound here

    clock_.Advance(std::chrono::seconds(30));
    // Now known, so it goes straight to the stamp: no look-up and no second client.
    store_->NoteClients({"10.0.0.3"});
    EXPECT_EQ(rowsOf("SELECT last_seen FROM clients WHERE name='10.0.0.3'"),
              Strings{std::to_string(kStart + 60)});
    EXPECT_EQ(rowsOf("SELECT COUNT(*) FROM clients"), Strings{"3"});
}

TEST_F(ClientsTest, NoteClientsSkipsAFailedAddressAndKeepsTheRest) {
    // newAutoClientTx inserts the client first and the address second. Refusing the second insert
    // would leave a client without an address, were it not for the rollback to the savepoint.
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON client_ips WHEN NEW.ip='10.0.0.66' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The set has no fixed order, so the refused address may come first, last or between the
    // others; the result must be the same.
    store_->NoteClients({"10.0.0.65", "10.0.0.66", "10.0.0.67"});
    EXPECT_EQ(rowsOf("SELECT name FROM clients ORDER BY name"),
              (Strings{"10.0.0.65", "10.0.0.67"}));
    EXPECT_EQ(ipRows().size(), 2u);
    // Not marked as known, so a later batch tries it again.
    EXPECT_FALSE(store_->isKnown("10.0.0.66"));
}

TEST_F(ClientsTest, ClientStatsGroupByOwnerThenAddress) {
    touch("desk-0001", "Desk", "10.0.0.1");
    ASSERT_TRUE(store_->AddClientIP("desk-0001", "10.0.0.2").has_value());
    exec(R"sql(
INSERT INTO queries(ts, domain, qtype, client, blocked, cached, ms) VALUES
  (500, 'old.example', 'A', '10.0.0.9', 1, 0, 1),
  (1000, 'a.example', 'A', '10.0.0.1', 1, 0, 1),
  (1001, 'a.example', 'A', '10.0.0.2', 0, 0, 1),
  (1002, 'a.example', 'A', '10.0.0.2', 1, 0, 1),
  (1003, 'a.example', 'A', '10.0.0.9', 0, 0, 1),
  (1004, 'a.example', 'A', '10.0.0.9', 0, 0, 1),
  (1005, 'a.example', 'A', '', 1, 0, 1);
)sql");
    auto stats = store_->ClientStats(1000, 50);
    ASSERT_TRUE(stats.has_value()) << stats.error().message();
    EXPECT_EQ(*stats, (std::vector<ClientStat>{
                          {"Desk", 3, 2, 1}, {"10.0.0.9", 2, 0, 2}, {"unknown", 1, 1, 0}}));
    EXPECT_EQ(base::dumpJson(toJson(*stats).at(0)),
              R"({"name":"Desk","total":3,"blocked":2,"allowed":1})");

    auto top = store_->ClientStats(1000, 1);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->size(), 1u);
    // The start lies after the last row at 1005: an empty list, not an error.
    auto none = store_->ClientStats(5000, 50);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(base::dumpJson(toJson(*none)), "[]");
}

// Writer-task stamping racing API enrolments and look-ups: every address
// ends with exactly one owner and no automatic client is left without one.
TEST_F(ClientsTest, ConcurrentStampingEnrolmentAndLookups) {
    constexpr int kAddresses = 40;
    std::unordered_set<std::string> batch;
    for (int i = 0; i < kAddresses; ++i) batch.insert("10.1.0." + std::to_string(i));
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
        for (int round = 0; round < 20; ++round) store_->NoteClients(batch);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kAddresses; ++i)
            (void)store_->ClientForIP("10.1.0." + std::to_string(i));
    });
    threads.emplace_back([&] {
        // Even addresses only, so i % 4 is 0 or 2 and two clients share the 20 addresses.
        // Depending on timing, a touch binds an address that has no owner yet or merges the
        // automatic client that got there first.
        for (int i = 0; i < kAddresses; i += 2)
            (void)store_->TouchClient("enrolled-" + std::to_string(i % 4), "",
                                      "10.1.0." + std::to_string(i));
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) (void)store_->Clients();
    });
    // Destroying a jthread joins it, so all writers have finished before the tables are read.
    threads.clear();

    EXPECT_EQ(rowsOf("SELECT COUNT(*) FROM client_ips"), Strings{std::to_string(kAddresses)});
    EXPECT_TRUE(
        rowsOf(
            "SELECT id FROM clients WHERE auto=1 AND id NOT IN (SELECT client_id FROM client_ips)")
            .empty());
    EXPECT_TRUE(rowsOf("SELECT ip FROM client_ips WHERE client_id NOT IN (SELECT id FROM clients)")
                    .empty());
    // NoteClients and ClientForIP bind only addresses without an owner, so neither can take one
    // back from an enrolled client. Whatever the timing, every even address ends with the client
    // that touched it.
    for (int i = 0; i < kAddresses; i += 2) {
        EXPECT_EQ(
            rowsOf("SELECT client_id FROM client_ips WHERE ip='10.1.0." + std::to_string(i) + "'"),
            Strings{"enrolled-" + std::to_string(i % 4)});
    }
}

}  // namespace
}  // namespace wardlet::store
