/*
 * Runs the engine against a real store in a temporary directory, with a clock moved by hand and
 * hooks that record each request. A test sets the mode and thresholds, feeds names through Observe
 * or CheckSync, calls Flush and then compares the stored events and hook calls. Flush has to come
 * before the comparison, because analysis and storing happen on the consumer thread. Two times are
 * at work: the behaviour tracker goes by the Time of each query, while repeat suppression and the
 * drop log go by the clock.
 */
#include "intel/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::intel {
namespace {

// What the hooks and the log saw; hooks run on the consumer and DNS threads.
struct Seen {
    // Guards the four containers below; the accessors return copies, so a test compares them
    // without holding the lock.
    std::mutex mu;
    // Names OnAutoBlock was asked for, in call order, including those it refused.
    std::vector<std::string> blocked;
    std::set<std::string> denied;  // names a deny rule blocks now
    std::vector<std::pair<std::int64_t, int>> triaged;  // event id, score
    std::vector<std::string> logs;

    std::vector<std::string> blockedNames() {
        std::lock_guard lock(mu);
        return blocked;
    }
    std::vector<std::pair<std::int64_t, int>> triagedEvents() {
        std::lock_guard lock(mu);
        return triaged;
    }
    std::vector<std::string> logLines() {
        std::lock_guard lock(mu);
        return logs;
    }
};

// The fixed Time means that queries made here fall in the same instant for the behaviour tracker
// unless a test changes it.
model::Query query(std::string domain, std::string client = "10.0.0.9", std::string qtype = "A") {
    model::Query q;
    q.Time = base::Clock::time_point(std::chrono::seconds(1'700'000'000));
    q.Domain = std::move(domain);
    q.QType = std::move(qtype);
    q.Client = std::move(client);
    return q;
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = store::Store::Open(dir_.path(), clock_);
        ASSERT_TRUE(s.has_value()) << s.error().message();
        store_ = std::move(*s);
    }

    // The hooks capture the fixture, so an engine built from these must be gone before the fixture
    // is.
    Engine::Deps deps() {
        Engine::Deps d;
        d.store = store_.get();
        d.clock = &clock_;
        // A deny-rule set as the Matcher keeps it.
        d.OnAutoBlock = [this](const std::string& name) {
            std::lock_guard lock(seen_.mu);
            // Noted before the refusal, so a test can tell a refused request from one never made.
            seen_.blocked.push_back(name);
            if (refuseBlocks_) return false;
            seen_.denied.insert(name);
            return true;
        };
        d.denied = [this](std::string_view name) {
            std::lock_guard lock(seen_.mu);
            return seen_.denied.contains(std::string(name));
        };
        d.OnTriage = [this](std::int64_t id, const Finding& f) {
            std::lock_guard lock(seen_.mu);
            seen_.triaged.emplace_back(id, f.Score);
        };
        d.allowed = [this](std::string_view domain, std::string_view) {
            std::lock_guard lock(seen_.mu);
            return domain == allowedName_;
        };
        d.log = [this](std::string_view line) {
            std::lock_guard lock(seen_.mu);
            seen_.logs.emplace_back(line);
        };
        return d;
    }

    // The engine is kept in the fixture, where it is destroyed before the store and the records
    // its hooks write to.
    Engine& started(Engine::Deps d) {
        engine_ = std::make_unique<Engine>(std::move(d));
        engine_->Start();
        return *engine_;
    }
    Engine& started() { return started(deps()); }

    // A row of a table starts over on a store of its own in `dir`, with
    // nothing blocked yet.
    void freshStore(const testing::TempDir& dir) {
        // Call this only with no engine alive: the engine holds a plain pointer to the store
        // replaced here, and its hooks write to the lists cleared below.
        auto st = store::Store::Open(dir.path(), clock_);
        ASSERT_TRUE(st.has_value()) << st.error().message();
        store_ = std::move(*st);
        seen_.blocked.clear();
        seen_.denied.clear();
    }

    // "domain|client|kind|score|action|status", oldest first.
    std::vector<std::string> events() {
        auto page = store_->ListThreatEvents("", "", "", std::nullopt, 200, 0);
        EXPECT_TRUE(page.has_value());
        std::vector<std::string> out;
        if (!page) return out;
        // The page comes newest first; inserting at the front turns it round.
        for (const auto& e : page->Events)
            out.insert(out.begin(), e.Domain + "|" + e.Client + "|" + e.Kind + "|" +
                                        std::to_string(e.Score) + "|" + e.Action + "|" + e.Status);
        return out;
    }

    std::string setting(std::string_view key) { return store_->Setting(key).value_or("?"); }

    // Declared before the store, so the store is destroyed first and does not outlive its
    // directory.
    testing::TempDir dir_;
    base::FakeClock clock_;
    std::unique_ptr<store::Store> store_;
    Seen seen_;
    std::string allowedName_;
    bool refuseBlocks_ = false;  // the hook blocks nothing (its rules are full)
    std::unique_ptr<Engine> engine_;  // after what its hooks use
};

TEST_F(EngineTest, OffQueuesNothingAndNeverSinkholes) {
    Engine& e = started();
    // The mode is set before the first query, since the engine starts with the settings found in
    // the store.
    ASSERT_TRUE(e.SetConfig("off", 65, 85, false).has_value());
    e.Observe(query("login.paypa1.com"));
    EXPECT_FALSE(e.CheckSync("login.paypa1.com", "A", "10.0.0.9"));
    e.Flush();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(e.Dropped(), 0u);
}

// A batch is queued as its queries one by one would be: in order, and what
// does not fit is dropped and counted. The repeated name is scored from the
// memo the second time, with the same finding (the dedup keeps one event).
TEST_F(EngineTest, ABatchIsObservedInOrderAndWhatDoesNotFitIsCounted) {
    Engine::Deps d = deps();
    d.queueCapacity = 3;
    Engine e(std::move(d));  // not started: nothing leaves the queue
    const model::Query batch[] = {query("login.paypa1.com"), query("www.example.org"),
                                  query("login.paypa1.com", "10.0.0.10"), query("paypa1.com")};
    e.ObserveAll(batch);
    EXPECT_EQ(e.Dropped(), 1u);
    e.Start();
    e.Flush();
    EXPECT_EQ(events(), (std::vector<std::string>{"login.paypa1.com|10.0.0.9|phishing|95|alerted|open",
                                                  "login.paypa1.com|10.0.0.10|phishing|95|alerted|open"}));
}

TEST_F(EngineTest, MonitorAlertsAtOrAboveThresholdAndNeverBlocks) {
    Engine& e = started();
    // The name scoring 95 is over both thresholds, so only the mode keeps CheckSync from answering
    // true.
    ASSERT_TRUE(e.SetConfig("monitor", 76, 85, false).has_value());
    e.Observe(query("paypa1.com"));        // 75: below the threshold
    e.Observe(query("login.paypa1.com"));  // 95
    EXPECT_FALSE(e.CheckSync("login.paypa1.com", "A", "10.0.0.9"));
    e.Flush();
    EXPECT_EQ(events(),
              std::vector<std::string>{"login.paypa1.com|10.0.0.9|phishing|95|alerted|open"});
    EXPECT_TRUE(seen_.blockedNames().empty());
}

TEST_F(EngineTest, AutoBlockBlocksEveryQualifyingNameButStoresOneEventPerWindow) {
    Engine& e = started();
    // With the limit at 90, the 75 of the bare domain is an alert and the 95 of its subdomains is
    // a block.
    ASSERT_TRUE(e.SetConfig("auto-block", 65, 90, false).has_value());
    e.Observe(query("paypa1.com"));         // 75: alerted only
    e.Observe(query("login.paypa1.com"));   // 95, same client, apex and kind: suppressed
    e.Observe(query("secure.paypa1.com"));  // suppressed too
    e.Observe(query("login.paypa1.com", "10.0.0.10"));
    e.Observe(query("login.paypa1.com", "10.0.0.10"));  // hook already ran for this name
    e.Flush();
    // secure.paypa1.com is here although its event was suppressed: blocking does not depend on
    // whether the event is stored. The second client's queries add no call because the deny rule
    // already covers the name.
    EXPECT_EQ(seen_.blockedNames(),
              (std::vector<std::string>{"login.paypa1.com", "secure.paypa1.com"}));
    // Only the clock moves, not the query's Time, and that is enough to open a new window for the
    // first client. Its event says auto_blocked without another hook call, because the rule still
    // holds.
    clock_.Advance(std::chrono::minutes(10));
    e.Observe(query("login.paypa1.com"));
    e.Flush();
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "paypa1.com|10.0.0.9|phishing|75|alerted|open",
                            "login.paypa1.com|10.0.0.10|phishing|95|auto_blocked|resolved",
                            "login.paypa1.com|10.0.0.9|phishing|95|auto_blocked|resolved",
                        }));
}

// A client's fan-out over one domain fires on each of its queries past the
// 35th name: one event per window is stored, and in the auto-block mode every
// name over the block threshold is still blocked.
TEST_F(EngineTest, AFanOutStoresOneEventPerWindowAndBlocksEveryNameOverTheThreshold) {
    struct Row {
        const char* name;
        const char* mode;
        std::vector<std::string> events;
        std::vector<std::string> blocked;
    };
    std::vector<std::string> late;  // the names over 90 points
    // Gives w49 to w59, eleven names; those before w49 stay under the block threshold of 85.
    for (int i = 49; i < 60; ++i) late.push_back("w" + std::to_string(i) + ".bench.example");
    const Row rows[] = {
        {"monitor", "monitor",
         {"w34.bench.example|10.0.0.9|tunneling|78|alerted|open",
          "w60.bench.example|10.0.0.9|tunneling|90|alerted|open"},
         {}},
        {"auto-block", "auto-block",
         {"w34.bench.example|10.0.0.9|tunneling|78|alerted|open",
          "w60.bench.example|10.0.0.9|tunneling|90|auto_blocked|resolved"},
         late},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        testing::TempDir rowDir;
        // A failed ASSERT inside the helper only leaves the helper; this wrapper ends the test
        // too.
        ASSERT_NO_FATAL_FAILURE(freshStore(rowDir));
        Engine& e = started();
        ASSERT_TRUE(e.SetConfig(r.mode, 65, 85, false).has_value());
        // w34 is the 35th name and the first to give a finding, with 78 points. The later ones
        // share its client, apex and kind, so their events are suppressed.
        for (int i = 0; i < 60; ++i) e.Observe(query("w" + std::to_string(i) + ".bench.example"));
        e.Flush();
        clock_.Advance(std::chrono::minutes(10));  // the next window of events
        // The query still carries the old Time, so the tracker counts it as the 61st name and
        // scores it 90, while the clock has left the first event's window.
        e.Observe(query("w60.bench.example"));
        e.Flush();
        std::vector<std::string> blocked = r.blocked;
        // The blocking row also blocks the name sent after the wait; the monitor row expects an
        // empty list.
        if (!blocked.empty()) blocked.push_back("w60.bench.example");
        EXPECT_EQ(events(), r.events);
        EXPECT_EQ(seen_.blockedNames(), blocked);
        // The engine goes first because it uses the store, and the store goes before rowDir ends
        // with the loop body.
        engine_.reset();
        store_.reset();
    }
}

TEST_F(EngineTest, AStoredEventSaysWhatWasDoneAfterItsRuleWasDeleted) {
    struct Row {
        const char* name;
        const char* mode;
        bool refuse;  // the hook cannot block the name again
        std::string second;
        // OnAutoBlock calls over both queries: the first makes one, and the second makes another
        // only in the auto-block mode, even when it is refused.
        int hooks;
    };
    const std::vector<Row> rows = {
        {"blocked again", "auto-block", false, "login.paypa1.com|10.0.0.9|phishing|95|auto_blocked|resolved", 2},
        {"rules full", "auto-block", true, "login.paypa1.com|10.0.0.9|phishing|95|alerted|open", 2},
        {"monitor since", "monitor", false, "login.paypa1.com|10.0.0.9|phishing|95|alerted|open", 1},
    };
    for (const auto& row : rows) {
        testing::TempDir rowDir;
        ASSERT_NO_FATAL_FAILURE(freshStore(rowDir));
        // Undoes the previous row's refusal, so the first query of each row does get its rule.
        refuseBlocks_ = false;
        Engine& e = started();
        ASSERT_TRUE(e.SetConfig("auto-block", 65, 85, false).has_value());
        e.Observe(query("login.paypa1.com"));
        e.Flush();
        // The admin deletes the rule; a new finding comes after the window.
        {
            std::lock_guard lock(seen_.mu);
            seen_.denied.clear();
        }
        // Changed between Flush and the next Observe, while the consumer has no query that could
        // call the hook.
        refuseBlocks_ = row.refuse;
        ASSERT_TRUE(e.SetConfig(row.mode, 65, 85, false).has_value());
        clock_.Advance(std::chrono::minutes(11));
        e.Observe(query("login.paypa1.com"));
        e.Flush();
        EXPECT_EQ(events(), (std::vector<std::string>{
                                "login.paypa1.com|10.0.0.9|phishing|95|auto_blocked|resolved", row.second}))
            << row.name;
        EXPECT_EQ(seen_.blockedNames().size(), static_cast<std::size_t>(row.hooks)) << row.name;
        // A rule exists at the end only if the second finding was blocked again: not when the hook
        // refused, and not in monitor, where it was asked just once in all.
        EXPECT_EQ(seen_.denied.contains("login.paypa1.com"), !row.refuse && row.hooks == 2) << row.name;
        engine_.reset();
        store_.reset();
    }
}

TEST_F(EngineTest, BlockedQueriesAreNotScoredLexically) {
    Engine& e = started();
    model::Query q = query("login.paypa1.com");
    // The same name scores 95 when this flag is not set.
    q.Blocked = true;
    e.Observe(q);
    e.Flush();
    EXPECT_TRUE(events().empty());
}

TEST_F(EngineTest, CheckSyncSinkholesHooksOnceAndRecords) {
    Engine& e = started();
    ASSERT_TRUE(e.SetConfig("auto-block", 65, 85, false).has_value());
    EXPECT_FALSE(e.CheckSync("paypa1.com", "A", "10.0.0.9"));  // 75 < 85
    // The capitals and the final dot are normalised away, so both spellings are one name: the
    // second call finds the rule in place and does not ask the hook again.
    EXPECT_TRUE(e.CheckSync("Login.Paypa1.com.", "A", "10.0.0.9"));
    EXPECT_TRUE(e.CheckSync("login.paypa1.com", "A", "10.0.0.9"));
    // CheckSync only queues its event; the consumer stores it, and the repeat from the same client
    // is suppressed.
    e.Flush();
    EXPECT_EQ(seen_.blockedNames(), std::vector<std::string>{"login.paypa1.com"});
    EXPECT_EQ(events(), std::vector<std::string>{
                            "login.paypa1.com|10.0.0.9|phishing|95|auto_blocked|resolved"});
}

TEST_F(EngineTest, NamesThatAreNotHostNamesAreSinkholedButNeverBecomeRules) {
    Engine& e = started();
    ASSERT_TRUE(e.SetConfig("auto-block", 65, 85, false).has_value());
    // The "*" here and the "/" below fail isStrictHostName, so no rule is asked for, yet the
    // answer is still a sinkhole and the event says auto_blocked.
    EXPECT_TRUE(e.CheckSync("*.login.paypa1.com", "A", "10.0.0.9"));
    EXPECT_TRUE(e.CheckSync("a/b.login.paypa1.com", "A", "10.0.0.8"));
    // An observed query can no longer be sinkholed, so without a rule its event is only an alert.
    // The three clients differ to keep repeat suppression out of the way.
    e.Observe(query("x y.login.paypa1.com", "10.0.0.7"));
    e.Flush();
    EXPECT_TRUE(seen_.blockedNames().empty());
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "*.login.paypa1.com|10.0.0.9|phishing|95|auto_blocked|resolved",
                            "a/b.login.paypa1.com|10.0.0.8|phishing|95|auto_blocked|resolved",
                            "x y.login.paypa1.com|10.0.0.7|phishing|95|alerted|open",
                        }));
}

TEST_F(EngineTest, AllowedNamesBeatTheSinkholeAndTheHook) {
    allowedName_ = "login.paypa1.com";
    Engine& e = started();
    ASSERT_TRUE(e.SetConfig("auto-block", 65, 85, false).has_value());
    // The allowed hook compares exactly, so this also shows that it is given the normalised name.
    // The finding is still stored, as an alert.
    EXPECT_FALSE(e.CheckSync("LOGIN.paypa1.com", "A", "10.0.0.9"));
    e.Observe(query("login.paypa1.com"));
    e.Flush();
    EXPECT_TRUE(seen_.blockedNames().empty());
    EXPECT_EQ(events(),
              std::vector<std::string>{"login.paypa1.com|10.0.0.9|phishing|95|alerted|open"});
}

TEST_F(EngineTest, AnomaliesAreNeverBlocked) {
    Engine& e = started();
    // The block limit of 75 lies under the anomaly's 84, so the kind of finding, not its score, is
    // what prevents the block.
    ASSERT_TRUE(e.SetConfig("auto-block", 65, 75, false).has_value());
    auto t = base::Clock::time_point(std::chrono::seconds(1'700'000'000));
    auto window = [&](int n) {
        for (int i = 0; i < n; ++i) {
            model::Query q = query("www.google.com");
            // One millisecond apart, even 250 queries span only 249 ms and stay within their
            // minute.
            q.Time = t + std::chrono::milliseconds(i);
            e.Observe(q);
        }
        e.Flush();
        t += std::chrono::minutes(1);
    };
    // Six minutes of 20 queries set the usual rate; the 250 that follow are 12.5 times that.
    for (int w = 0; w < 6; ++w) window(20);
    window(250);
    window(1);
    EXPECT_EQ(events(),
              std::vector<std::string>{"www.google.com|10.0.0.9|anomaly|84|alerted|open"});
    EXPECT_TRUE(seen_.blockedNames().empty());
}

TEST_F(EngineTest, TriageOnlyStoredEventsUpTo84) {
    Engine& e = started();
    ASSERT_TRUE(e.SetConfig("monitor", 65, 85, true).has_value());
    std::string tunnel =
        std::string(45, 'z') + "." + std::string(27, 'z') + ".example.com";  // 84 as TXT
    // 84 is the highest score still handed to triage; the 95 below is stored but not handed over.
    e.Observe(query(tunnel, "10.0.0.9", "TXT"));
    e.Observe(query("login.paypa1.com"));  // 95
    e.Flush();
    auto triaged = seen_.triagedEvents();
    ASSERT_EQ(triaged.size(), 1u);
    EXPECT_EQ(triaged[0].second, 84);
    EXPECT_GE(triaged[0].first, 1);
}

TEST_F(EngineTest, RejectedEventIsLoggedAndNotTriaged) {
    Engine& e = started();
    ASSERT_TRUE(e.SetConfig("monitor", 65, 85, true).has_value());
    // Closed only after SetConfig, whose own failed writes would add log lines to the single one
    // expected.
    ASSERT_TRUE(store_->Close().has_value());
    e.Observe(query("paypa1.com"));
    e.Flush();
    EXPECT_TRUE(seen_.triagedEvents().empty());
    auto logs = seen_.logLines();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].starts_with("intel: insert threat event: ")) << logs[0];
}

TEST_F(EngineTest, FullQueueDropsCountsAndLogsAtMostOncePerMinute) {
    Engine::Deps d = deps();
    d.queueCapacity = 4;
    Engine e(std::move(d));  // not started: nothing leaves the queue
    // Four queries fit and six are dropped. The first drop logs at once, so that line says 1.
    for (int i = 0; i < 10; ++i) e.Observe(query("paypa1.com"));
    EXPECT_EQ(e.Dropped(), 6u);
    EXPECT_EQ(seen_.logLines().size(), 1u);
    clock_.Advance(std::chrono::seconds(59));
    // The seventh drop, 59 seconds after the line, is counted silently; the eighth, at 60 seconds,
    // logs the running total.
    e.Observe(query("paypa1.com"));
    EXPECT_EQ(seen_.logLines().size(), 1u);
    clock_.Advance(std::chrono::seconds(1));
    e.Observe(query("paypa1.com"));
    EXPECT_EQ(e.Dropped(), 8u);
    EXPECT_EQ(seen_.logLines(),
              (std::vector<std::string>{"intel: analysis queue full: 1 dropped since start",
                                        "intel: analysis queue full: 8 dropped since start"}));
}

TEST_F(EngineTest, SetConfigNormalisesAndStoresAllFour) {
    Engine e(deps());
    // A block threshold below the alert threshold is raised to it, here from 80 to 90.
    ASSERT_TRUE(e.SetConfig("auto-block", 90, 80, false).has_value());
    EXPECT_EQ(e.Config(), (Config{"auto-block", 90, 90, false}));
    EXPECT_EQ(setting("intel_autoblock_threshold"), "90");
    // Unusable values fall back to defaults rather than to the nearest limit: "bogus" becomes
    // monitor, 96 becomes 65 and 101 becomes 85.
    ASSERT_TRUE(e.SetConfig("bogus", 96, 101, true).has_value());
    EXPECT_EQ(e.Config(), (Config{"monitor", 65, 85, true}));
    EXPECT_EQ(setting("intel_mode"), "monitor");
    EXPECT_EQ(setting("intel_threshold"), "65");
    EXPECT_EQ(setting("intel_autoblock_threshold"), "85");
    EXPECT_EQ(setting("ai_auto_triage"), "true");
    EXPECT_EQ(base::dumpJson(toJson(e.Config())),
              R"({"mode":"monitor","threshold":65,"auto_block_threshold":85,"auto_triage":true})");
}

TEST_F(EngineTest, StoredSettingsAreReadOnceAtConstruction) {
    ASSERT_TRUE(store_->SetSetting("intel_mode", "auto-block").has_value());
    // Stored values are normalised as well: 96 is read as 65, while 75 is kept and "1" counts as
    // true.
    ASSERT_TRUE(store_->SetSetting("intel_threshold", "96").has_value());
    ASSERT_TRUE(store_->SetSetting("intel_autoblock_threshold", "75").has_value());
    ASSERT_TRUE(store_->SetSetting("ai_auto_triage", "1").has_value());
    Engine e(deps());
    EXPECT_EQ(e.Config(), (Config{"auto-block", 65, 75, true}));
    // A write that bypasses SetConfig leaves the running settings as they were.
    ASSERT_TRUE(store_->SetSetting("intel_mode", "off").has_value());
    EXPECT_EQ(e.Config().Mode, "auto-block");
}

TEST(EngineWithoutStore, KeepsDefaultsAndStoresNothing) {
    // Null store and clock and empty hooks: the engine must still analyse a query and stop twice.
    Engine e(Engine::Deps{});
    EXPECT_EQ(e.Config(), Config{});
    e.Start();
    e.Observe(query("login.paypa1.com"));
    e.Flush();
    e.Stop();
    e.Stop();
}

TEST_F(EngineTest, ConcurrentCallersAndStop) {
    Engine& e = started();
    ASSERT_TRUE(e.SetConfig("auto-block", 65, 85, true).has_value());
    std::vector<std::jthread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&e, t] {
            for (int i = 0; i < 200; ++i) {
                // Each query pair has a client of its own, 800 in all, so suppression does not
                // thin out the load.
                std::string client = "10.0." + std::to_string(t) + "." + std::to_string(i);
                e.Observe(query("login.paypa1.com", client));
                // True whichever thread gets to the hook first: the others find the rule it added.
                EXPECT_TRUE(e.CheckSync("secure.paypa1.com", "A", client));
                if (i % 50 == 0) (void)e.Config();
            }
        });
    }
    std::jthread setter([&e] {
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(e.SetConfig("auto-block", 65, 85, i % 2 == 0).has_value());
    });
    // Destroying the threads joins them, so no caller is left when the engine stops.
    callers.clear();
    setter.join();
    e.Stop();  // queries still queued are dropped
    auto blocked = seen_.blockedNames();
    // Exactly one, since CheckSync asks before it returns. The other name may be dropped at Stop
    // before it is analysed, hence at most one.
    EXPECT_EQ(std::ranges::count(blocked, "secure.paypa1.com"), 1);
    EXPECT_LE(std::ranges::count(blocked, "login.paypa1.com"), 1);
}

}  // namespace
}  // namespace wardlet::intel
