/*
 * Seeds a store opened in a fresh temporary directory, then reads it back through the store's own
 * queries. Seeding does the setup in its constructor and closes the store in its destructor, so a
 * test body only reads. One test holds the stored rows against the counts Seed reported; the other
 * compares the snapshot texts of three stores, to show that the data follows from the config and
 * not from the run.
 */
#include "seed/seed.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace wardlet::seed {
namespace {

constexpr std::int64_t kNowMs = 1'767'225'600'000;  // a fixed end, 2026-01-01 00:00 UTC
constexpr std::int64_t kDayMs = 86'400'000;

// One seeded store on a clock that reads the history's end.
struct Seeding {
    explicit Seeding(Config cfg) {
        // Replaces any NowMs the caller gave, so that the history ends at the instant the fake
        // clock reads. cfg is a copy, so a test's const config stays unchanged.
        cfg.NowMs = kNowMs;
        auto s = store::Store::Open(dir.path(), clock);
        EXPECT_TRUE(s) << s.error().message();
        st = std::move(*s);
        auto r = Seed(*st, cfg);
        EXPECT_TRUE(r) << r.error().message();
        if (r) seeded = *r;
    }
    ~Seeding() { EXPECT_TRUE(st->Close()); }

    // Everything a page shows, as comparable text. The store names automatic
    // clients by random ids: those are left out.
    std::string snapshot() {
        auto page = st->Page(false, {}, "", std::nullopt, 1000, 0);
        auto clients = st->Clients();
        if (clients) {
            for (auto& c : *clients) {
                if (c.Auto) c.ID.clear();
            }
        }
        auto rules = st->Rules();
        auto lists = st->Lists();
        auto threats = st->ListThreatEvents("", "", "", std::nullopt, 200, 0);
        EXPECT_TRUE(page && clients && rules && lists && threats);
        base::OrderedJson all = base::OrderedJson::array();
        for (const auto& q : page->Rows) all.push_back(model::toJson(q));
        all.push_back(store::toJson(*clients));
        for (const auto& r : *rules) all.push_back(r.Domain + " " + r.Kind);
        all.push_back(store::toJson(*lists));
        for (const auto& e : threats->Events) all.push_back(store::toJson(e));
        return base::dumpJson(all);
    }

    // Members are destroyed in reverse order: the store goes before the clock and the directory it
    // was opened with.
    testing::TempDir dir;
    base::FakeClock clock{base::Clock::time_point(std::chrono::milliseconds(kNowMs))};
    std::unique_ptr<store::Store> st;
    Seeded seeded;
};

TEST(Seed, WritesAMonthOfEveryRecordTheDashboardShows) {
    Seeding s({.Seed = 7, .ListBase = "http://127.0.0.1:9", .AIBaseURL = "http://127.0.0.1:9"});
    // 14,400: more than 20 queries an hour on average over 30 days. Days is left at its default
    // here, and this bound depends on it.
    EXPECT_GT(s.seeded.Queries, 30 * 24 * 20);
    EXPECT_EQ(s.seeded.Clients, 10);  // six named, four automatic
    EXPECT_EQ(s.seeded.Rules, 6);
    EXPECT_EQ(s.seeded.Lists, 4);
    EXPECT_EQ(s.seeded.Threats, 36);
    EXPECT_EQ(s.seeded.ClientToken.substr(0, 3), "wt_");

    // Every row lies inside the retention window; the last day has its share.
    auto month = s.st->Summary(kNowMs - 30 * kDayMs);
    auto day = s.st->Summary(kNowMs - kDayMs);
    ASSERT_TRUE(month && day);
    EXPECT_EQ(month->Total, s.seeded.Queries);
    EXPECT_GT(day->Total, 500);
    EXPECT_GT(day->Blocked, 0);
    EXPECT_GT(day->Cached, 0);

    auto enrolled = s.st->ClientByToken(s.seeded.ClientToken);
    ASSERT_TRUE(enrolled);
    EXPECT_EQ(*enrolled, s.seeded.ClientID);
    auto revoked = s.st->IsRevoked(s.seeded.RevokedClientID);
    ASSERT_TRUE(revoked);
    EXPECT_TRUE(*revoked);

    store::ThreatSummary threats;
    ASSERT_TRUE(
        s.st->ThreatSummaryStats(s.clock.Now() - std::chrono::hours(24), std::nullopt, threats));
    EXPECT_EQ(threats.Total24h, 6);
    EXPECT_EQ(threats.ByKind.size(), 5u);
    auto provider = s.st->Setting("ai_base_url");
    ASSERT_TRUE(provider);
    EXPECT_EQ(*provider, "http://127.0.0.1:9");
}

TEST(Seed, TheSameSeedGivesTheSameDataAnotherSeedOtherQueries) {
    const Config one{.Seed = 3, .Days = 2, .ListBase = "http://127.0.0.1:9"};
    Config other = one;
    other.Seed = 4;
    // Each has its own directory and clock, so the stores share nothing but the config values.
    Seeding a(one), b(one), c(other);
    EXPECT_EQ(a.snapshot(), b.snapshot());
    EXPECT_NE(a.snapshot(), c.snapshot());
}

}  // namespace
}  // namespace wardlet::seed
