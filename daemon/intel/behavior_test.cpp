/*
 * Feeds hand-timed queries to a BehaviorTracker and checks the findings that come back: regular
 * intervals for beacons, distinct prefixes for fan-out, minute counts for bursts. Time comes from
 * the queries themselves, so nothing sleeps; the fake clock is moved just for queries that carry
 * no time. Tracks build up from one query to the next, so the order and exact times in each loop
 * are part of what is tested. The last test checks the bounds on the tracked keys.
 */
#include "intel/behavior.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wardlet::intel {
namespace {

// Not zero, because the tracker reads a query time of 0 as the clock's present time.
constexpr std::int64_t kT0 = 1'700'000'000'000;  // Unix ms

model::Query at(std::int64_t ms, std::string domain, std::string client = "10.0.0.1") {
    model::Query q;
    q.Time = base::Clock::time_point(std::chrono::milliseconds(ms));
    q.Domain = std::move(domain);
    q.Client = std::move(client);
    return q;
}

std::vector<std::string> kinds(const std::vector<Finding>& fs) {
    std::vector<std::string> out;
    for (const auto& f : fs) out.push_back(f.Kind);
    return out;
}

class Tracker : public ::testing::Test {
  protected:
    // Declared before tracker_, which keeps a reference to it: members are built in this order and
    // destroyed in reverse.
    base::FakeClock clock_;
    BehaviorTracker tracker_{clock_};
};

TEST_F(Tracker, SevenSteadySamplesBeacon) {
    std::vector<Finding> last;
    // Seven samples give six intervals, the fewest that fire here: at i = 5 there are five and
    // still no finding.
    for (int i = 0; i < 7; ++i) {
        last = tracker_.Observe(at(kT0 + i * 60'000, "c2.evil.example"));
        if (i < 6) {
            EXPECT_TRUE(last.empty()) << i;
        }
    }
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].Kind, "beacon");
    EXPECT_EQ(last[0].Score, 84);
    EXPECT_EQ(last[0].Apex, "evil.example");
    EXPECT_EQ(last[0].Client, "10.0.0.1");
    EXPECT_EQ(last[0].Reasons,
              (std::vector<std::string>{"Periodic C2-like beaconing every 60s (±0.0s jitter)",
                                        "6 consecutive regular intervals from 10.0.0.1"}));
}

struct JitterRow {
    const char* label;
    std::int64_t spreadMs;  // intervals alternate 100 s plus and minus this
    int score;              // 0: no finding
    // GoogleTest finds this by argument-dependent lookup and prints the label instead of the
    // struct's bytes.
    friend void PrintTo(const JitterRow& r, std::ostream* os) { *os << r.label; }
};

class BeaconJitter : public Tracker, public ::testing::WithParamInterface<JitterRow> {};

TEST_P(BeaconJitter, CoefficientOfVariationBounds) {
    std::int64_t t = kT0;
    std::vector<Finding> last;
    // Six intervals, three long and three short, keep the mean at 100 s and make the standard
    // deviation equal the spread: 12,000 / 100,000 = 0.12. An odd number of intervals would shift
    // both.
    for (int i = 0; i < 7; ++i) {
        last = tracker_.Observe(at(t, "c2.evil.example"));
        t += 100'000 + (i % 2 == 0 ? GetParam().spreadMs : -GetParam().spreadMs);
    }
    if (GetParam().score == 0) {
        EXPECT_TRUE(last.empty());
        return;
    }
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].Score, GetParam().score);
}

INSTANTIATE_TEST_SUITE_P(Rows, BeaconJitter,
                         ::testing::Values(JitterRow{"cv_0_04_steady", 4'000, 84},
                                           JitterRow{"cv_0_05_is_not_steady", 5'000, 72},
                                           JitterRow{"cv_0_12_still_fires", 12'000, 72},
                                           JitterRow{"cv_0_13_is_none", 13'000, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Tracker, OddIntervalHoldsBeaconUntilItLeavesTheSamples) {
    std::int64_t t = kT0;
    auto step = [&](std::int64_t gap) {
        t += gap;
        return tracker_.Observe(at(t, "c2.evil.example"));
    };
    tracker_.Observe(at(t, "c2.evil.example"));
    step(3'000);  // too short an interval
    // After this loop ten samples are held, two from before it and eight from it, with the 3 s
    // interval between the first two. The eleventh pushes out the first and leaves nine intervals
    // of 60 s.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(step(60'000).empty()) << i;
    // The 3 s interval leaves the last ten samples with the next one.
    EXPECT_EQ(kinds(step(60'000)), std::vector<std::string>{"beacon"});
}

TEST_F(Tracker, RepeatsWithinTwoSecondsAreOneSample) {
    for (int i = 0; i < 6; ++i) {
        tracker_.Observe(at(kT0 + i * 60'000, "c2.evil.example"));
        // Falls 1 ms short of two seconds after the sample. If it counted, the gaps would
        // alternate between 1,999 and 58,001 ms and no steady period would be left.
        tracker_.Observe(at(kT0 + i * 60'000 + 1'999, "c2.evil.example"));
    }
    EXPECT_EQ(kinds(tracker_.Observe(at(kT0 + 6 * 60'000, "c2.evil.example"))),
              std::vector<std::string>{"beacon"});
}

TEST_F(Tracker, FanoutFiresAt35GrowsTo90AndStopsAt64) {
    auto query = [&](int i, std::int64_t t) {
        return tracker_.Observe(at(t, "p" + std::to_string(i) + ".x.evil.example"));
    };
    // i starts at 0, so query 34 brings the 35th distinct prefix. Steps of 1 ms keep them in one
    // window.
    for (int i = 0; i < 34; ++i) EXPECT_TRUE(query(i, kT0 + i).empty()) << i;
    auto f = query(34, kT0 + 34);
    ASSERT_EQ(kinds(f), std::vector<std::string>{"tunneling"});
    EXPECT_EQ(f[0].Score, 78);
    EXPECT_EQ(f[0].Reasons,
              (std::vector<std::string>{
                  "High subdomain fanout: 35 unique subdomains under evil.example in 5m",
                  "Consistent with DNS tunneling or covert data exfiltration"}));
    // i = 48 makes 49 prefixes, still 78; the next query makes 50 and scores 90.
    for (int i = 35; i < 49; ++i) EXPECT_EQ(query(i, kT0 + i)[0].Score, 78);
    EXPECT_EQ(query(49, kT0 + 49)[0].Score, 90);
    // These go past the 64 prefixes a track holds, so the later message stays at 64.
    for (int i = 50; i < 80; ++i) query(i, kT0 + i);
    f = query(80, kT0 + 300'000);  // still the first window
    ASSERT_EQ(kinds(f), std::vector<std::string>{"tunneling"});
    EXPECT_EQ(f[0].Reasons[0],
              "High subdomain fanout: 64 unique subdomains under evil.example in 5m");
    // The window includes its 300,000th millisecond; one later, counting restarts with this single
    // prefix.
    EXPECT_TRUE(query(81, kT0 + 300'001).empty());  // a new window
}

// A finding turned down is not built, but its track moves on as if it were:
// the one asked for next says every prefix seen so far.
TEST_F(Tracker, AFindingTurnedDownIsNotBuiltAndItsTrackMovesOn) {
    std::vector<std::string> asked;  // "kind|apex|client|score"
    // Captured by reference below, so setting it later changes the callback's answer.
    bool want = false;
    const BehaviorTracker::Wanted wanted = [&](std::string_view kind, std::string_view apex,
                                               std::string_view client, int score) {
        asked.push_back(std::string(kind) + "|" + std::string(apex) + "|" + std::string(client) + "|" +
                        std::to_string(score));
        return want;
    };
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(tracker_.Observe(at(kT0 + i, "p" + std::to_string(i) + ".x.evil.example"), wanted).empty()) << i;
    // The callback is asked for i = 34 to 39; the 34 queries before that have no finding to offer.
    ASSERT_EQ(asked.size(), 6u);  // from the 35th prefix on
    EXPECT_EQ(asked[0], "tunneling|evil.example|10.0.0.1|78");
    want = true;
    auto f = tracker_.Observe(at(kT0 + 40, "p40.x.evil.example"), wanted);
    ASSERT_EQ(kinds(f), std::vector<std::string>{"tunneling"});
    EXPECT_EQ(f[0].Domain, "p40.x.evil.example");
    EXPECT_EQ(f[0].Reasons[0], "High subdomain fanout: 41 unique subdomains under evil.example in 5m");
    // Sending p40 again adds no prefix, so the count stays at 41 and the two findings compare
    // equal.
    EXPECT_EQ(f, tracker_.Observe(at(kT0 + 40, "p40.x.evil.example")));  // as without wanted
}

TEST_F(Tracker, OwnApexAndTrustedNamesSkipFanout) {
    // The bare apex has no prefix to count but still gets a beacon track; the other two names get
    // neither. All share the default client, hence one rate key.
    for (int i = 0; i < 40; ++i) {
        tracker_.Observe(at(kT0 + i, "evil.example"));
        tracker_.Observe(at(kT0 + i, "p" + std::to_string(i) + ".google.com"));
        tracker_.Observe(at(kT0 + i, "p" + std::to_string(i) + "._tcp.example.org"));
    }
    EXPECT_EQ(tracker_.fanoutKeys(), 0u);
    EXPECT_EQ(tracker_.beaconKeys(), 1u);  // evil.example alone
    EXPECT_EQ(tracker_.rateKeys(), 1u);
}

TEST_F(Tracker, EpochTimeIsNowAndMissingClientIsLocal) {
    clock_.Set(base::Clock::time_point(std::chrono::milliseconds(kT0)));
    std::vector<Finding> last;
    // Each query carries time 0, so the advancing clock alone supplies the 30 s intervals.
    for (int i = 0; i < 7; ++i) {
        last = tracker_.Observe(at(0, "c2.evil.example", ""));
        clock_.Advance(std::chrono::seconds(30));
    }
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].Client, "local");
    EXPECT_EQ(last[0].Reasons[0], "Periodic C2-like beaconing every 30s (±0.0s jitter)");
}

// Windows of n queries one minute apart, each opened by the query that
// closes the one before.
class Bursts : public Tracker {
  protected:
    // Keeps only what the first query returns, since a window's count is judged when the next
    // window's first query closes it. At 10 ms apart even 250 queries take 2.5 s, well inside the
    // minute.
    std::vector<Finding> window(int n) {
        std::vector<Finding> opened;
        for (int i = 0; i < n; ++i) {
            auto f = tracker_.Observe(at(t_ + i * 10, "www.google.com"));
            if (i == 0) opened = std::move(f);
        }
        t_ += 60'000;
        return opened;
    }
    std::int64_t t_ = kT0;
};

TEST_F(Bursts, NeedFiveClosedWindowsAndAtLeast120Queries) {
    for (int w = 0; w < 4; ++w) EXPECT_TRUE(window(20).empty());
    EXPECT_TRUE(window(250).empty());  // a burst in the fifth window
    EXPECT_TRUE(window(20).empty());   // closed the burst with four windows of baseline
    // Quiet windows pull the baseline back down after the burst and take the closed windows past
    // five, so the 120-query minimum is what holds back the 119 below.
    for (int w = 0; w < 10; ++w) window(20);
    EXPECT_TRUE(window(119).empty());  // 119 >= 5 x baseline, still too few
    EXPECT_TRUE(window(20).empty());
}

TEST_F(Bursts, BurstFiresAndTheClampedBaselineLetsItFireAgain) {
    for (int w = 0; w < 6; ++w) EXPECT_TRUE(window(20).empty());
    // The burst is not judged until the next call opens a window; then 250 / 20 gives the 12.5x in
    // the reason.
    window(250);
    auto f = window(250);  // closes the first burst
    ASSERT_EQ(kinds(f), std::vector<std::string>{"anomaly"});
    EXPECT_EQ(f[0].Score, 84);
    EXPECT_EQ(f[0].Domain, "www.google.com");
    EXPECT_EQ(f[0].Apex, "google.com");
    EXPECT_EQ(f[0].Reasons, std::vector<std::string>{
                                "Client DNS burst: 250 queries/min (12.5x above 20/min baseline)"});
    // Against the raised baseline 250 / 26 is about 9.6x, which scores 70 instead of 84.
    f = window(20);  // closes the second: baseline 26 after the clamped sample
    ASSERT_EQ(kinds(f), std::vector<std::string>{"anomaly"});
    EXPECT_EQ(f[0].Score, 70);
}

TEST(TrackerBounds, EveryMapEvictsItsStalestEntries) {
    base::FakeClock clock;
    // The loop brings 200 distinct clients, each with its own apex, far more than any limit. The
    // three limits differ, so one applied to the wrong map would show in the sizes.
    BehaviorTracker tracker(clock, {.beacons = 8, .fanout = 4, .rates = 16});
    for (int i = 0; i < 200; ++i) {
        std::string client = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        tracker.Observe(
            at(kT0 + i, "p" + std::to_string(i) + ".d" + std::to_string(i) + ".example", client));
    }
    EXPECT_EQ(tracker.rateKeys(), 16u);
    EXPECT_EQ(tracker.beaconKeys(), 8u);
    EXPECT_EQ(tracker.fanoutKeys(), 4u);
}

}  // namespace
}  // namespace wardlet::intel
