#include "intel/score_memo.hpp"

#include <gtest/gtest.h>

#include <string>

#include "intel/scorer.hpp"

namespace wardlet::intel {
namespace {

using namespace std::chrono_literals;

// A recorded trace of queries, repeats and near-repeats included: the memo
// must give every query the score that scoring it afresh gives.
TEST(ScoreMemo, GivesTheScoreOfScoringEveryQueryOverATrace) {
    const std::string longLabel(45, 'z');
    struct Row {
        const char* name;
        std::string domain;
        const char* qtype;
        std::chrono::seconds advance;  // virtual time before the query
        std::size_t size;              // names remembered after it
    };
    const Row trace[] = {
        {"first phishing name", "login.paypa1.com", "A", 0s, 1},
        {"the same again", "login.paypa1.com", "A", 1s, 1},
        {"the same name, another type", "login.paypa1.com", "AAAA", 0s, 2},
        {"its apex scores lower", "paypa1.com", "A", 0s, 3},
        {"an ordinary name", "www.example.org", "A", 0s, 4},
        {"tunnelling needs the type", longLabel + ".example.com", "TXT", 0s, 5},
        {"the long label as an A query", longLabel + ".example.com", "A", 0s, 6},
        {"the ordinary name again", "www.example.org", "A", 10s, 6},
        {"the phishing name late in the window", "login.paypa1.com", "A", 48s, 6},
        {"the window ended: remembered anew", "login.paypa1.com", "A", 1s, 1},
        {"the tunnelling name again", longLabel + ".example.com", "TXT", 0s, 2},
    };
    base::FakeClock clock;
    ScoreMemo memo(60s);
    for (const auto& r : trace) {
        SCOPED_TRACE(r.name);
        clock.Advance(r.advance);
        EXPECT_EQ(memo.Score(r.domain, r.qtype, clock.Now()), ScoreOnly(r.domain, r.qtype));
        EXPECT_EQ(memo.Size(), r.size);
    }
    // The trace holds names above and below the thresholds, or it proves little.
    EXPECT_GE(ScoreOnly("login.paypa1.com", "A"), 85);
    EXPECT_GT(ScoreOnly(longLabel + ".example.com", "TXT"), 0);
    EXPECT_EQ(ScoreOnly("www.example.org", "A"), 0);
}

TEST(ScoreMemo, AFullMemoStartsEmpty) {
    base::FakeClock clock;
    ScoreMemo memo(60s, 3);
    for (const char* n : {"a.example.org", "b.example.org", "c.example.org"}) memo.Score(n, "A", clock.Now());
    EXPECT_EQ(memo.Size(), 3u);
    EXPECT_EQ(memo.Score("login.paypa1.com", "A", clock.Now()), ScoreOnly("login.paypa1.com", "A"));
    EXPECT_EQ(memo.Size(), 1u);
}

}  // namespace
}  // namespace wardlet::intel
