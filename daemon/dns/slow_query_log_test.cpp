#include "dns/slow_query_log.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wardlet::dns {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

model::Query slow(std::string domain, double millis, std::string upstream) {
    model::Query q;
    q.QType = "A";
    q.Domain = std::move(domain);
    q.Millis = millis;
    q.Upstream = std::move(upstream);
    return q;
}

// What one Report writes to standard error.
std::string logged(SlowQueryLog& log, const model::Query& q, const std::string& via) {
    ::testing::internal::CaptureStderr();
    log.Report(q, via);
    return ::testing::internal::GetCapturedStderr();
}

// A dead upstream makes every query slow: the log gets the first of each
// minute in full and one line for the rest, naming the slowest.
TEST(SlowQueryLog, FirstOfEachMinuteThenOneLineForTheRest) {
    base::FakeClock clock;
    SlowQueryLog log(clock);
    EXPECT_THAT(logged(log, slow("first.example", 1500, ""), "upstream "),
                HasSubstr("slow query: A first.example took 1500 ms (upstream )\n"));

    struct Row {
        const char* name;
        model::Query q;
    };
    const Row rows[] = {
        {"answered", slow("a.example", 300, "192.0.2.1:53")},
        {"the slowest, unanswered", slow("dead.example", 2503.4, "")},
        {"answered, faster", slow("b.example", 2000, "192.0.2.2:53")},
    };
    for (int i = 0; i < 300; ++i) {
        const auto& r = rows[i % 3];
        SCOPED_TRACE(r.name);
        clock.Advance(100ms);
        EXPECT_EQ(logged(log, r.q, "upstream " + r.q.Upstream), "") << "within the minute";
    }
    clock.Advance(30s);  // a minute since the first line
    const std::string next = logged(log, slow("next.example", 400, "192.0.2.1:53"), "upstream 192.0.2.1:53");
    EXPECT_THAT(next, HasSubstr("slow queries: 300 more in the last minute, slowest A dead.example took 2503 ms "
                                "(no answer)\n"));
    EXPECT_THAT(next, HasSubstr("slow query: A next.example took 400 ms (upstream 192.0.2.1:53)\n"));

    clock.Advance(10s);
    EXPECT_EQ(logged(log, slow("c.example", 900, "192.0.2.2:53"), "upstream 192.0.2.2:53"), "");
    clock.Advance(50s);
    EXPECT_THAT(logged(log, slow("d.example", 200, ""), "upstream "),
                HasSubstr("slow queries: 1 more in the last minute, slowest A c.example took 900 ms (192.0.2.2:53)\n"));
    clock.Advance(2min);
    EXPECT_THAT(logged(log, slow("e.example", 200, ""), "cache"), ::testing::Not(HasSubstr("slow queries:")))
        << "a quiet minute has nothing to sum up";
}

// What one call writes to standard error.
template <class F>
std::string loggedBy(F&& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
}

// A busy minute followed by quiet: the recorder's tick writes its summing
// line once the minute is over, and the next slow query gets a line of its
// own; at shutdown what is counted is written at once.
TEST(SlowQueryLog, AMinuteFollowedByQuietIsSummedUpWhenItEnds) {
    base::FakeClock clock;
    SlowQueryLog log(clock);
    logged(log, slow("first.example", 1500, ""), "upstream ");
    for (int i = 0; i < 5; ++i) {
        clock.Advance(1s);
        EXPECT_EQ(logged(log, slow("dead.example", 2000 + i, ""), "upstream "), "");
    }
    clock.Advance(10s);
    EXPECT_EQ(loggedBy([&] { log.Tick(); }), "") << "the minute is not over";
    clock.Advance(45s);
    EXPECT_THAT(loggedBy([&] { log.Tick(); }),
                HasSubstr("slow queries: 5 more in the last minute, slowest A dead.example took 2004 ms (no answer)\n"));
    EXPECT_EQ(loggedBy([&] { log.Tick(); }), "") << "written once";

    clock.Advance(5min);
    EXPECT_THAT(logged(log, slow("later.example", 300, "192.0.2.1:53"), "upstream 192.0.2.1:53"),
                HasSubstr("slow query: A later.example took 300 ms (upstream 192.0.2.1:53)\n"));
    clock.Advance(1s);
    EXPECT_EQ(logged(log, slow("late.example", 700, "192.0.2.1:53"), "upstream 192.0.2.1:53"), "");
    EXPECT_THAT(loggedBy([&] { log.Finish(); }),
                HasSubstr("slow queries: 1 more in the last minute, slowest A late.example took 700 ms (192.0.2.1:53)\n"));
    EXPECT_EQ(loggedBy([&] { log.Finish(); }), "");
}

// A query no upstream answered keeps no upstream in its record, but its via
// label names the one asked last, and so does the summing line.
TEST(SlowQueryLog, AnUnansweredSlowestNamesTheUpstreamAskedLast) {
    base::FakeClock clock;
    SlowQueryLog log(clock);
    EXPECT_THAT(logged(log, slow("first.example", 1500, ""), "upstream 192.0.2.9:53"),
                HasSubstr("slow query: A first.example took 1500 ms (upstream 192.0.2.9:53)\n"));
    clock.Advance(1s);
    logged(log, slow("dead.example", 2000, ""), "upstream 192.0.2.9:53");
    clock.Advance(1s);
    logged(log, slow("ok.example", 600, "192.0.2.1:53"), "upstream 192.0.2.1:53");
    EXPECT_THAT(loggedBy([&] { log.Finish(); }),
                HasSubstr("slow queries: 2 more in the last minute, slowest A dead.example took 2000 ms (192.0.2.9:53)\n"));
}

}  // namespace
}  // namespace wardlet::dns
