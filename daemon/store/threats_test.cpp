/*
 * Checks the store's threat event calls and its AI explanation cache against a database file on
 * disk. Tests write through the store, read back through it and compare whole rows, pages or JSON
 * texts, so order and key names are checked along with values. The store's notion of now comes
 * from the fixture's fake clock: event tests place timestamps relative to its start, and cache
 * tests advance it to age entries. A second connection to the same file creates states or reads
 * counts without going through the store.
 */
#include "store/threats.hpp"

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"

namespace wardlet::store {
namespace {

using namespace std::chrono_literals;

// Must equal the instant at which the fixture starts its clock: the insert test expects it as the
// filled-in time, and the summary and prune tests compute their boundaries from it.
constexpr std::int64_t kNowMs = 1'700'000'000'000;  // the fixture's fake clock start

class ThreatsTest : public StoreFixture {
protected:
    // A failed insert is recorded without ending the test and gives id 0. EXPECT is used because
    // ASSERT needs a function that returns void. The streamed text is evaluated only on failure,
    // so the error is not read on success.
    std::int64_t insert(ThreatEvent e) {
        auto id = store_->InsertThreatEvent(e);
        EXPECT_TRUE(id.has_value()) << id.error().message();
        return id.value_or(0);
    }

    // Runs SQL on a second connection, as another process could.
    void raw(const std::string& sql) {
        // Opening without the create flag makes a wrong path fail here instead of producing an
        // empty database. An ASSERT in this helper leaves only the helper, so the calling test
        // runs on after a failure.
        auto db = sqlite::Db::Open((dir_ / "wardlet.db").string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db.has_value());
        auto st = db->Exec(sql);
        ASSERT_TRUE(st.has_value()) << st.error().message();
    }

    // Keeps the page's order, so a single comparison checks both which events were chosen and how
    // they were sorted.
    std::vector<std::string> domains(const ThreatPage& page) {
        std::vector<std::string> out;
        for (const auto& e : page.Events) out.push_back(e.Domain);
        return out;
    }
};

// The first event leaves TS, Action and Status unset and must come back with the clock's time,
// "alerted" and "open". The second sets them, and even its tiny TS of 5 must survive unchanged.
TEST_F(ThreatsTest, InsertFillsDefaultsAndReadBackKeepsEveryField) {
    auto first = insert({.Domain = "a.example", .Apex = "example", .Kind = "dga", .Score = 70});
    auto second = insert({.TS = 5, .Domain = "b.example", .Apex = "example", .Client = "10.0.0.2",
                          .Kind = "beacon", .Score = 90, .Action = "auto_blocked",
                          .Reasons = {"periodic", "tiny answers"}, .AIVerdict = "bad",
                          .Status = "resolved"});
    EXPECT_GT(second, first);

    // Reads by id have two layers: the outer value says whether the read worked, the inner one
    // whether such a row exists. Both are tested before the double dereference.
    auto e = store_->ThreatEventByID(first);
    ASSERT_TRUE(e.has_value() && e->has_value());
    EXPECT_EQ((*e)->TS, kNowMs);
    EXPECT_EQ((*e)->Action, "alerted");
    EXPECT_EQ((*e)->Status, "open");
    // An exact text comparison, so key order counts. An empty client is still written, while an
    // empty ai_verdict drops its key. The ids 1 and 2 hold only because the table starts out
    // empty.
    EXPECT_EQ(base::dumpJson(toJson(**e)),
              R"({"id":1,"ts":1700000000000,"domain":"a.example","apex":"example","client":"",)"
              R"("kind":"dga","score":70,"action":"alerted","reasons":[],"status":"open"})");

    auto f = store_->ThreatEventByID(second);
    ASSERT_TRUE(f.has_value() && f->has_value());
    EXPECT_EQ(base::dumpJson(toJson(**f)),
              R"({"id":2,"ts":5,"domain":"b.example","apex":"example","client":"10.0.0.2",)"
              R"("kind":"beacon","score":90,"action":"auto_blocked",)"
              R"("reasons":["periodic","tiny answers"],"ai_verdict":"bad","status":"resolved"})");

    // An unknown id is a successful read with an empty inner value, not an error.
    auto missing = store_->ThreatEventByID(99);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
}

// Covers text that is no JSON, then valid JSON of the wrong shape: null, an object, a list of
// numbers and a bare string. Each must neither fail the read nor leak into Reasons, both by id and
// in a list.
TEST_F(ThreatsTest, StoredReasonsThatAreNotAListReadAsEmpty) {
    auto id = insert({.Domain = "a", .Kind = "dga", .Reasons = {"x"}});
    for (const char* stored : {"not json", "null", "{\"a\":1}", "[1,2]", "\"text\""}) {
        // The update needs no WHERE because the table holds one row. The text is pasted between
        // single quotes, so a new sample must not contain one.
        raw(std::string("UPDATE threat_events SET reasons='") + stored + "'");
        auto e = store_->ThreatEventByID(id);
        ASSERT_TRUE(e.has_value() && e->has_value()) << stored;
        EXPECT_TRUE((*e)->Reasons.empty()) << stored;
        auto page = store_->ListThreatEvents("", "", "", std::nullopt, 10, 0);
        ASSERT_TRUE(page.has_value());
        ASSERT_EQ(page->Events.size(), 1u);
        EXPECT_TRUE(page->Events[0].Reasons.empty()) << stored;
    }
}

// The oldest event goes in last, so insertion order cannot pass for time order. Two events share
// TS 200, which leaves the id to decide: tunnel.test was inserted after dga-x.test and so comes
// first.
TEST_F(ThreatsTest, ListFiltersAndPaging) {
    insert({.TS = 100, .Domain = "Tracker.Example", .Apex = "example", .Client = "10.0.0.1", .Kind = "beacon"});
    insert({.TS = 200, .Domain = "dga-x.test", .Apex = "x.test", .Client = "10.0.0.2", .Kind = "dga"});
    insert({.TS = 200, .Domain = "tunnel.test", .Apex = "tunnel.test", .Client = "", .Kind = "tunneling",
            .Status = "resolved"});
    insert({.TS = 300, .Domain = "caps.test", .Apex = "caps.test", .Client = "10.0.0.1", .Kind = "ALL"});
    insert({.TS = 50, .Domain = "a_b.test", .Apex = "a_b.test", .Client = "10.0.0.3", .Kind = "dga"});

    struct Row {
        const char* name;
        std::string kind, status, search;
        ClientFilter clients;
        std::vector<std::string> want;
        std::int64_t total;
    };
    // Filters combine. In the row with kind beacon and two clients, the addresses own caps.test,
    // Tracker.Example and a_b.test, and only Tracker.Example is a beacon. The search "dga_x" finds
    // "dga-x.test" because the underscore acts as a single-character wildcard, as in SQL LIKE.
    const Row rows[] = {
        {"no filters, newest first, higher id first at equal times", "", "", "", std::nullopt,
         {"caps.test", "tunnel.test", "dga-x.test", "Tracker.Example", "a_b.test"}, 5},
        {"kind all is every kind", "all", "all", "", std::nullopt,
         {"caps.test", "tunnel.test", "dga-x.test", "Tracker.Example", "a_b.test"}, 5},
        {"capital ALL is an ordinary kind", "ALL", "", "", std::nullopt, {"caps.test"}, 1},
        {"kind", "dga", "", "", std::nullopt, {"dga-x.test", "a_b.test"}, 2},
        {"status", "", "resolved", "", std::nullopt, {"tunnel.test"}, 1},
        {"search trimmed, any case, domain", "", "", "  TRACKER ", std::nullopt, {"Tracker.Example"}, 1},
        {"search in apex", "", "", "x.test", std::nullopt, {"dga-x.test"}, 1},
        {"search in client", "", "", "10.0.0.2", std::nullopt, {"dga-x.test"}, 1},
        {"underscore matches any one character", "", "", "dga_x", std::nullopt, {"dga-x.test"}, 1},
        {"client filter", "", "", "", std::vector<std::string>{"10.0.0.1"},
         {"caps.test", "Tracker.Example"}, 2},
        {"client filter with kind", "beacon", "", "", std::vector<std::string>{"10.0.0.1", "10.0.0.3"},
         {"Tracker.Example"}, 1},
        {"present empty list matches nothing", "", "", "", std::vector<std::string>{}, {}, 0},
    };
    for (const auto& r : rows) {
        auto page = store_->ListThreatEvents(r.kind, r.status, r.search, r.clients, 50, 0);
        ASSERT_TRUE(page.has_value()) << r.name << ": " << page.error().message();
        EXPECT_EQ(domains(*page), r.want) << r.name;
        EXPECT_EQ(page->Total, r.total) << r.name;
    }

    // Limit 2 with offset 2 skips caps.test and tunnel.test and returns the next two. Total stays
    // 5 because it counts matches before paging.
    auto second = store_->ListThreatEvents("", "", "", std::nullopt, 2, 2);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(domains(*second), (std::vector<std::string>{"dga-x.test", "Tracker.Example"}));
    EXPECT_EQ(second->Total, 5);
    // A negative offset behaves like 0, so the page starts at the newest event.
    auto negative = store_->ListThreatEvents("", "", "", std::nullopt, 1, -3);
    ASSERT_TRUE(negative.has_value());
    EXPECT_EQ(domains(*negative), std::vector<std::string>{"caps.test"});
}

// Sixty events tell the fallback apart from other treatments: with no limit, or with 500 cut down
// to 200, the page would hold 60 events instead of 50.
TEST_F(ThreatsTest, ListLimitOutsideRangeBecomesFifty) {
    for (int i = 0; i < 60; ++i) insert({.TS = i + 1, .Domain = "d", .Kind = "dga"});
    for (int limit : {0, -1, 500}) {
        auto page = store_->ListThreatEvents("", "", "", std::nullopt, limit, 0);
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(page->Events.size(), 50u) << limit;
        EXPECT_EQ(page->Total, 60);
    }
    // A limit of 200 is still accepted as given, so all 60 events come back.
    auto most = store_->ListThreatEvents("", "", "", std::nullopt, 200, 0);
    ASSERT_TRUE(most.has_value());
    EXPECT_EQ(most->Events.size(), 60u);
}

// The second event is the control: it would change too if an update were not restricted to its id.
// Updating id 999 succeeds and simply touches no row.
TEST_F(ThreatsTest, UpdatesChangeOnlyTheirEventAndIgnoreMissingIds) {
    auto id = insert({.Domain = "a", .Kind = "dga"});
    auto other = insert({.Domain = "b", .Kind = "dga"});
    ASSERT_TRUE(store_->UpdateThreatEventAction(id, "blocked", "resolved"));
    ASSERT_TRUE(store_->UpdateThreatEventAIVerdict(id, "malicious"));
    EXPECT_TRUE(store_->UpdateThreatEventAction(999, "allowed", "resolved"));
    EXPECT_TRUE(store_->UpdateThreatEventAIVerdict(999, "x"));
    auto e = store_->ThreatEventByID(id);
    ASSERT_TRUE(e.has_value() && e->has_value());
    EXPECT_EQ((*e)->Action, "blocked");
    EXPECT_EQ((*e)->Status, "resolved");
    EXPECT_EQ((*e)->AIVerdict, "malicious");
    auto o = store_->ThreatEventByID(other);
    ASSERT_TRUE(o.has_value() && o->has_value());
    EXPECT_EQ((*o)->Action, "alerted");
    EXPECT_EQ((*o)->AIVerdict, "");
}

// The open count ignores the period, while the other figures cover only events from the start time
// on. So "old", 30 days back, counts as open in each row without a client filter but enters the
// totals only when the period reaches back that far.
TEST_F(ThreatsTest, SummaryWindowsAndClientScope) {
    const std::int64_t hour = 3'600'000;
    insert({.TS = kNowMs - 30 * 24 * hour, .Domain = "old", .Client = "10.0.0.1", .Kind = "dga"});
    insert({.TS = kNowMs - 2 * hour, .Domain = "a", .Client = "10.0.0.1", .Kind = "dga"});
    insert({.TS = kNowMs - hour, .Domain = "b", .Client = "10.0.0.2", .Kind = "beacon",
            .Action = "auto_blocked", .Status = "resolved"});
    insert({.TS = kNowMs - hour, .Domain = "c", .Client = "", .Kind = "dga"});
    insert({.TS = kNowMs - 48 * hour, .Domain = "d", .Client = "10.0.0.3", .Kind = "tunneling",
            .Action = "auto_blocked", .Status = "resolved"});

    const auto now = clock_.Now();
    struct Row {
        const char* name;
        base::Clock::time_point start;
        ClientFilter clients;
        const char* want;
    };
    const Row rows[] = {
        {"last 24 hours", now - 24h, std::nullopt,
         R"({"open":3,"auto_blocked":1,"total_24h":3,"affected_clients":2,"by_kind":{"beacon":1,"dga":2}})"},
        {"last 72 hours", now - 72h, std::nullopt,
         R"({"open":3,"auto_blocked":2,"total_24h":4,"affected_clients":3,"by_kind":{"beacon":1,"dga":2,"tunneling":1}})"},
        {"nothing in the period", now + 1h, std::nullopt,
         R"({"open":3,"auto_blocked":0,"total_24h":0,"affected_clients":0,"by_kind":{}})"},
        {"one client", now - 24h, std::vector<std::string>{"10.0.0.1"},
         R"({"open":2,"auto_blocked":0,"total_24h":1,"affected_clients":1,"by_kind":{"dga":1}})"},
        {"start before 1970", base::Clock::time_point(-1ms), std::nullopt,
         R"({"open":3,"auto_blocked":2,"total_24h":5,"affected_clients":3,"by_kind":{"beacon":1,"dga":3,"tunneling":1}})"},
        {"empty list counts nothing", now - 24h, std::vector<std::string>{},
         R"({"open":0,"auto_blocked":0,"total_24h":0,"affected_clients":0,"by_kind":{}})"},
    };
    for (const auto& r : rows) {
        ThreatSummary sum;
        auto st = store_->ThreatSummaryStats(r.start, r.clients, sum);
        ASSERT_TRUE(st.has_value()) << r.name << ": " << st.error().message();
        EXPECT_EQ(base::dumpJson(toJson(sum)), r.want) << r.name;
    }
}

// The summary is filled through a reference, so counts read before the failure stay in it and the
// returned status alone tells that they are incomplete.
TEST_F(ThreatsTest, SummaryReportsAFailedReadWithTheCountsGatheredSoFar) {
    insert({.Domain = "a", .Client = "10.0.0.1", .Kind = "dga"});
    // The third count reads "action": without it that read fails.
    raw("ALTER TABLE threat_events RENAME COLUMN action TO act");
    ThreatSummary sum;
    auto st = store_->ThreatSummaryStats(clock_.Now() - 24h, std::nullopt, sum);
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().message().find("action"), std::string::npos) << st.error().message();
    EXPECT_EQ(sum.Open, 1);
    EXPECT_EQ(sum.Total24h, 1);
    EXPECT_EQ(sum.AutoBlocked, 0);

    // No table at all: the very first read fails and is reported, not zeros.
    raw("DROP TABLE threat_events");
    // The same summary object is reused and still holds figures from the call before, so only the
    // status is checked.
    st = store_->ThreatSummaryStats(clock_.Now() - 24h, std::nullopt, sum);
    EXPECT_FALSE(st.has_value());
}

// With a retention of 7 days, the event one millisecond past the cut-off goes and the one exactly
// on it stays, so one row is removed.
TEST_F(ThreatsTest, PruneKeepsTheEventExactlyAtTheCutOff) {
    const std::int64_t day = 86'400'000;
    insert({.TS = kNowMs - 7 * day - 1, .Domain = "gone", .Kind = "dga"});
    insert({.TS = kNowMs - 7 * day, .Domain = "edge", .Kind = "dga"});
    insert({.TS = kNowMs, .Domain = "new", .Kind = "dga"});
    auto removed = store_->PruneThreatEvents(7 * 24h);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 1);
    auto page = store_->ListThreatEvents("", "", "", std::nullopt, 50, 0);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(domains(*page), (std::vector<std::string>{"new", "edge"}));
}

TEST_F(ThreatsTest, AICacheAgeingAndKeyNormalisation) {
    // 336 hours are 14 days, which lies between the two ages built up below, 10 and 15 days.
    const auto maxAge = std::chrono::duration_cast<std::chrono::milliseconds>(336h);
    ASSERT_TRUE(store_->PutAIDomainCache("old.example", "p1", R"({"v":1})"));
    clock_.Advance(5 * 24h);
    ASSERT_TRUE(store_->PutAIDomainCache("  Mid.Example. ", "p2", R"({"v":2})"));
    clock_.Advance(10 * 24h);  // old: 15 days, mid: 10 days

    struct Row {
        const char* name;
        std::string domain;
        std::chrono::milliseconds maxAge;
        std::optional<std::string> wantProvider;
    };
    // A maximum age of zero or less switches the age check off, so the 15-day-old entry is found
    // again. Trimming, lower-casing and dropping the final dot apply to the key on storing and on
    // lookup, so "  Mid.Example. " and " MID.example.\t" meet in one entry.
    const Row rows[] = {
        {"10 days with 336h", "mid.example", maxAge, "p2"},
        {"15 days with 336h", "old.example", maxAge, std::nullopt},
        {"age 0 takes any", "old.example", 0ms, "p1"},
        {"negative takes any", "mid.example", -1ms, "p2"},
        {"spaces, capitals, dot", " MID.example.\t", maxAge, "p2"},
        {"never stored", "none.example", 0ms, std::nullopt},
    };
    for (const auto& r : rows) {
        auto got = store_->GetAIDomainCache(r.domain, r.maxAge);
        ASSERT_TRUE(got.has_value()) << r.name;
        ASSERT_EQ(got->has_value(), r.wantProvider.has_value()) << r.name;
        if (r.wantProvider) {
            EXPECT_EQ((*got)->Provider, *r.wantProvider) << r.name;
        }
    }

    // Overwriting keeps one row with the second provider and text, fresh again.
    ASSERT_TRUE(store_->PutAIDomainCache("OLD.example", "p3", R"({"v":3})"));
    auto again = store_->GetAIDomainCache("old.example", maxAge);
    ASSERT_TRUE(again.has_value() && again->has_value());
    EXPECT_EQ((*again)->Provider, "p3");
    EXPECT_EQ((*again)->ResultJSON, R"({"v":3})");
    // Counted on a separate read-only connection. Two rows remain, for old.example and
    // mid.example: the third store replaced a row, and the lookup of none.example left none
    // behind.
    auto db = sqlite::Db::Open((dir_ / "wardlet.db").string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(db.has_value());
    auto n = db->Prepare("SELECT COUNT(*) FROM ai_domain_cache");
    ASSERT_TRUE(n.has_value());
    ASSERT_TRUE(StepRow(*n));
    EXPECT_EQ(n->Int(0), 2);
}

// The age limit is inclusive: at exactly 336 hours the entry is still returned, one millisecond
// later it is not.
TEST_F(ThreatsTest, AICacheEntryExactlyAtMaximumAgeIsFresh) {
    ASSERT_TRUE(store_->PutAIDomainCache("a.example", "p", "{}"));
    clock_.Advance(336h);
    auto got = store_->GetAIDomainCache("a.example", std::chrono::duration_cast<std::chrono::milliseconds>(336h));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->has_value());
    clock_.Advance(1ms);
    got = store_->GetAIDomainCache("a.example", std::chrono::duration_cast<std::chrono::milliseconds>(336h));
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
}

}  // namespace
}  // namespace wardlet::store
