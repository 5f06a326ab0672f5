/*
 * Runs the store's rule operations against a database and checks them from two sides: the records
 * Rules returns, and raw rows read with SQL where a record would hide something, such as a link
 * without a rule. Most tests share a fixture that seeds three clients and then build up state step
 * by step, so the order of calls inside a test matters. The last test opens its own store twice to
 * exercise the migration of an older table layout.
 */
#include "store/rules.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "store/store_fixture.hpp"

namespace wardlet::store {
namespace {

using Strings = std::vector<std::string>;

// The helpers record a failure and return a fallback instead of throwing, so a broken call shows
// up as its error message followed by a failed comparison.
class RulesTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // Rule writes refuse client ids that are not in the clients table, so c1 to c3 have to
        // exist before a test links them.
        for (const char* id : {"c1", "c2", "c3"})
            exec(std::string("INSERT INTO clients(id, name) VALUES('") + id + "', '" + id + "')");
    }

    std::int64_t upsert(std::string_view domain, std::string_view kind, bool global,
                        const Strings& clients = {}) {
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // called on a result that holds a value.
        auto id = store_->UpsertRule(domain, kind, global, clients);
        EXPECT_TRUE(id.has_value()) << id.error().message();
        return id.value_or(-1);
    }

    std::vector<Rule> rules() {
        auto r = store_->Rules();
        EXPECT_TRUE(r.has_value()) << r.error().message();
        return r.value_or(std::vector<Rule>{});
    }

    // For tests that expect exactly one rule; an empty store yields a default Rule, which avoids
    // indexing past the end.
    Rule only() {
        auto r = rules();
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? Rule{} : r[0];
    }
};

TEST_F(RulesTest, UpsertKeysOnTextAndKindAndOnlyWidens) {
    const auto deny = upsert("ads.example", "deny", false, {"c1"});
    const auto allow = upsert("ads.example", "allow", true);
    // The same text may be stored once as allow and once as deny, each under its own id.
    EXPECT_NE(deny, allow);
    EXPECT_EQ(upsert("ads.example", "deny", false), deny);

    struct Step {
        const char* name;
        bool global;
        Strings clients;
        bool wantGlobal;
        Strings wantClients;
    };
    // Each step starts from what the previous one left: the rule begins as non-global with c1,
    // becomes global in the second step, and then gains c3 and c2.
    const Step steps[] = {
        {"no clients, not global: unchanged", false, {}, false, {"c1"}},
        {"global keeps the link", true, {}, true, {"c1"}},
        {"a second client is added, still global", false, {"c3"}, true, {"c1", "c3"}},
        {"an upsert never clears the flag or a link", false, {"c2"}, true, {"c1", "c2", "c3"}},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(upsert("ads.example", "deny", s.global, s.clients), deny) << s.name;
        auto r = rules();
        // Stops before r[1] is read if the count is off. The deny rule is at index 1 because Rules
        // lists allow before deny.
        ASSERT_EQ(r.size(), 2u) << s.name;
        EXPECT_EQ(r[1], (Rule{.ID = deny,
                              .Domain = "ads.example",
                              .Kind = "deny",
                              .Global = s.wantGlobal,
                              .Clients = s.wantClients}))
            << s.name;
    }
}

TEST_F(RulesTest, WritesWithAnUnknownClientChangeNothing) {
    // c1 exists and ghost does not, so this catches a write that stores the rule or the c1 link
    // before it reaches the bad id.
    auto id = store_->UpsertRule("new.example", "deny", true, Strings{"c1", "ghost"});
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), ErrUnknownClient);
    EXPECT_EQ(id.error().message(), "unknown client");
    EXPECT_TRUE(rules().empty());
    // Read directly from the table, because Rules does not show links whose rule is missing.
    EXPECT_TRUE(rowsOf("SELECT * FROM rule_clients").empty());

    const auto rule = upsert("x.example", "deny", false, {"c1"});
    // The patch combines a flag change, a valid add and a valid removal with one unknown client;
    // none of the four may take effect.
    auto st = store_->PatchRule(rule, true, Strings{"c2", "ghost"}, Strings{"c1"});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), ErrUnknownClient);
    EXPECT_EQ(only(), (Rule{.ID = rule, .Domain = "x.example", .Kind = "deny", .Clients = {"c1"}}));

    // The table's own rule on kinds is the database's error, unchanged.
    auto bad = store_->UpsertRule("y.example", "block", true, Strings{});
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message().find("CHECK constraint failed"), std::string::npos)
        << bad.error().message();
}

TEST_F(RulesTest, PatchRuleSetsScopeAndNeverDeletes) {
    EXPECT_EQ(store_->PatchRule(404, true, Strings{}, Strings{}).error(), ErrNotFound);

    const auto rule = upsert("x.example", "allow", true, {"c1"});
    // nullopt leaves the flag as it is, and naming c2 twice makes one link. Unknown or unlinked
    // ids are accepted in the remove list, whereas an unknown id in the add list fails the call.
    ASSERT_TRUE(store_
                    ->PatchRule(rule, std::nullopt, Strings{"c3", "c2", "c2"},
                                Strings{"not-linked", "nobody"})
                    .has_value());
    EXPECT_EQ(only(), (Rule{.ID = rule,
                            .Domain = "x.example",
                            .Kind = "allow",
                            .Global = true,
                            .Clients = {"c1", "c2", "c3"}}));

    // Adds before removes: a client in both lists ends unlinked.
    ASSERT_TRUE(
        store_->PatchRule(rule, false, Strings{"c1"}, Strings{"c1", "c2", "c3"}).has_value());
    // The rule now applies to nobody and still exists. RemoveClientFromRule differs: there, taking
    // away the last client deletes the rule.
    EXPECT_EQ(only(), (Rule{.ID = rule, .Domain = "x.example", .Kind = "allow", .Global = false}));
}

TEST_F(RulesTest, RemoveClientFromRule) {
    const auto global = upsert("g.example", "deny", true, {"c1"});
    const auto shared = upsert("s.example", "deny", false, {"c1", "c2"});
    struct Case {
        const char* name;
        std::int64_t rule;
        std::string client;
        std::optional<Error> wantError;
        bool wantDeleted;
    };
    // The cases run in order on the same two rules. shared starts with c1 and c2; removing c1
    // returns false, removing c2 returns true because the rule went with it, and a repeat finds
    // nothing.
    const Case cases[] = {
        {"a global rule", global, "c1", ErrGlobalRule, false},
        {"a missing rule", 404, "c1", ErrNotFound, false},
        {"a client that is not linked", shared, "c3", ErrNotFound, false},
        {"one of two clients", shared, "c1", std::nullopt, false},
        {"the last client deletes the rule", shared, "c2", std::nullopt, true},
        {"then the rule is gone", shared, "c2", ErrNotFound, false},
    };
    for (const auto& c : cases) {
        auto r = store_->RemoveClientFromRule(c.rule, c.client);
        // The assertions inside the loop are fatal, since a case that went wrong would change the
        // starting state of those after it.
        if (c.wantError) {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), *c.wantError) << c.name << ": " << r.error().message();
        } else {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
            EXPECT_EQ(*r, c.wantDeleted) << c.name;
        }
    }
    EXPECT_EQ(ErrGlobalRule.message(),
              "this rule applies to everyone; only an admin can change it");
    EXPECT_EQ(only(), (Rule{.ID = global,
                            .Domain = "g.example",
                            .Kind = "deny",
                            .Global = true,
                            .Clients = {"c1"}}));
    // Deleting the rule along with its last client must leave no link rows under its id.
    EXPECT_TRUE(
        rowsOf("SELECT * FROM rule_clients WHERE rule_id=" + std::to_string(shared)).empty());
}

TEST_F(RulesTest, DeleteRuleRemovesItsLinksAndIgnoresMissingIds) {
    const auto rule = upsert("x.example", "deny", false, {"c1", "c2"});
    ASSERT_TRUE(store_->DeleteRule(rule).has_value());
    // Deleting an id that is already gone counts as success, unlike patching it, which gives
    // ErrNotFound.
    ASSERT_TRUE(store_->DeleteRule(rule).has_value());
    EXPECT_TRUE(rules().empty());
    EXPECT_TRUE(rowsOf("SELECT * FROM rule_clients").empty());
}

TEST_F(RulesTest, RulesOrderAndJson) {
    upsert("b.example", "deny", true);
    upsert("z.example", "allow", false, {"c3", "c1"});
    upsert("a.example", "deny", false, {"c2"});
    upsert("a.example", "allow", true);
    // The table has no foreign key, so this row is accepted; Rules must neither fail on it nor
    // invent a rule for it.
    exec("INSERT INTO rule_clients(rule_id, client_id) VALUES(999, 'c1')");  // a link of no rule

    auto r = rules();
    Strings order;
    for (const auto& rule : r) order.push_back(rule.Kind + " " + rule.Domain);
    // Sorted by kind and then by text, whatever the order of insertion.
    EXPECT_EQ(order,
              (Strings{"allow a.example", "allow z.example", "deny a.example", "deny b.example"}));
    EXPECT_EQ(r[1].Clients, (Strings{"c1", "c3"}));
    // Compared as text to pin the order of the keys as well as their values.
    EXPECT_EQ(base::dumpJson(toJson(r[0])),
              R"({"id":)" + std::to_string(r[0].ID) +
                  R"(,"domain":"a.example","kind":"allow","global":true,"clients":[]})");
    EXPECT_EQ(base::dumpJson(toJson(std::vector<Rule>{})), "[]");
}

// API handlers, the run-time block task and a rebuild at once: a reader never
// sees a rule half-applied, and every write lands.
TEST_F(RulesTest, ConcurrentUpsertsAndReads) {
    constexpr int kRules = 30;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 3; ++t) {
        // The three writers use the same 30 texts, so they race for the same rows. Thread 0 sets
        // the global flag, and thread t links client c(t+1).
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRules; ++i) {
                (void)store_->UpsertRule("r" + std::to_string(i) + ".example", "deny", t == 0,
                                         Strings{"c" + std::to_string(t + 1)});
            }
        });
    }
    std::atomic<bool> torn{false};
    threads.emplace_back([&] {
        for (int i = 0; i < 30; ++i) {
            auto r = store_->Rules();
            // A failed read says nothing about tearing, so it is skipped.
            if (!r) continue;
            // Each upsert here brings a client, so a non-global rule without clients could only be
            // seen between the insert of the rule and that of its link.
            for (const auto& rule : *r)
                if (!rule.Global && rule.Clients.empty()) torn = true;  // stored without its link
        }
    });
    // Destroying a jthread joins it, so all writes are finished before the checks below, and the
    // reader no longer uses torn.
    threads.clear();
    EXPECT_FALSE(torn);
    auto r = rules();
    // 30 rows and not 90: the writers' upserts merged, and each rule carries the flag and all
    // three links whichever thread came first.
    ASSERT_EQ(r.size(), static_cast<std::size_t>(kRules));
    for (const auto& rule : r) {
        EXPECT_TRUE(rule.Global) << rule.Domain;
        EXPECT_EQ(rule.Clients, (Strings{"c1", "c2", "c3"})) << rule.Domain;
    }
}

TEST_F(RulesTest, AutomaticRulesKeepTheNewestAndNeverTouchTheUsers) {
    upsert("user.example", "deny", true);
    upsert("a2.example", "allow", true);
    for (int i = 1; i <= 5; ++i) {
        // With a limit of 3, the automatic rules left after a5 are a3, a4 and a5; the user's rules
        // do not count towards the limit.
        ASSERT_TRUE(store_->AddAutomaticRule("a" + std::to_string(i) + ".example", 3).has_value());
        if (i == 2) upsert("late.example", "deny", false, {"c1"});
    }
    // The user's deny for a name keeps it theirs; an automatic one the user
    // edits becomes theirs.
    ASSERT_TRUE(store_->AddAutomaticRule("user.example", 3).has_value());
    // This hands a4 to the user and keeps its global flag, leaving a3 and a5 automatic. Adding a6
    // makes three, and adding a7 then drops a3.
    upsert("a4.example", "deny", false);
    ASSERT_TRUE(store_->AddAutomaticRule("a6.example", 3).has_value());
    ASSERT_TRUE(store_->AddAutomaticRule("a7.example", 3).has_value());
    EXPECT_EQ(rowsOf("SELECT domain, kind, global, automatic FROM rules_v2 ORDER BY id"),
              (Strings{"user.example|deny|1|0", "a2.example|allow|1|0", "late.example|deny|0|0",
                       "a4.example|deny|1|0", "a5.example|deny|1|1", "a6.example|deny|1|1",
                       "a7.example|deny|1|1"}));
    EXPECT_EQ(rowsOf("SELECT client_id FROM rule_clients"), Strings{"c1"});
    // A smaller limit trims at the next add.
    ASSERT_TRUE(store_->AddAutomaticRule("a8.example", 1).has_value());
    // Trimming removes as many as needed, here a5, a6 and a7 at once, and not just one per add.
    EXPECT_EQ(rowsOf("SELECT domain FROM rules_v2 WHERE automatic=1"), Strings{"a8.example"});
}

TEST(RulesMigrate, RulesWrittenBeforeAutomaticRulesStayTheUsers) {
    testing::TempDir dir;
    {
        // The inner scope closes this store before the second open, which is the one that has to
        // migrate.
        auto s = Store::Open(dir.path());
        ASSERT_TRUE(s.has_value());
        // The layout before the automatic flag.
        ASSERT_TRUE((*s)->WithWriter([](sqlite::Db& db) {
                         // The index goes first, because SQLite refuses to drop a column that an
                         // index still uses.
                         return db.Exec(
                             "DROP INDEX idx_rules_automatic; ALTER TABLE rules_v2 DROP COLUMN automatic;"
                             "INSERT INTO rules_v2(domain, kind, global) VALUES('old.example', 'deny', 1),"
                             "('kept.example', 'allow', 0)");
                     }).has_value());
    }
    auto s = Store::Open(dir.path());
    ASSERT_TRUE(s.has_value()) << s.error().message();
    ASSERT_TRUE((*s)->AddAutomaticRule("new.example", 1).has_value());
    // With a limit of 1, this add pushes out new.example. old.example is an older deny rule, but
    // its migrated flag is 0, so it stays.
    ASSERT_TRUE((*s)->AddAutomaticRule("newer.example", 1).has_value());
    auto r = (*s)->Rules();
    ASSERT_TRUE(r.has_value());
    Strings names;
    for (const auto& rule : *r) names.push_back(rule.Domain + "|" + rule.Kind);
    EXPECT_EQ(names, (Strings{"kept.example|allow", "newer.example|deny", "old.example|deny"}));
}

}  // namespace
}  // namespace wardlet::store
