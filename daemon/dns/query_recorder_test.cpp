/*
 * Checks when batches are taken, reused, dropped and recorded. Most tests turn Background off and
 * use a FakeClock, so a batch ages only when the test advances the clock and is recorded only
 * inside Tick or Close. Seen keeps the domain names that reach the hook, with their batch
 * boundaries. The last two tests run the recorder's own thread in real time, for ordering under
 * load and for the idle sleep.
 */
#include "dns/query_recorder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/thread_sched.hpp"

namespace wardlet::dns {
namespace {

using namespace std::chrono_literals;

model::Query query(std::string domain, std::string client = "192.0.2.1") {
    model::Query q;
    q.Domain = std::move(domain);
    q.QType = "A";
    q.Client = std::move(client);
    return q;
}

// What reached the hook, batch by batch.
struct Seen {
    std::mutex mu;
    std::vector<std::vector<std::string>> batches;

    // The hook captures this, and the recorder's destructor may still call it through Close, so a
    // Seen must be declared before its recorder.
    QueryHook hook() {
        return [this](std::span<const model::Query> qs) {
            // The names are copied because the recorder clears the records once the hook has
            // returned.
            std::vector<std::string> names;
            for (const auto& q : qs) names.push_back(q.Domain);
            std::lock_guard lock(mu);
            batches.push_back(std::move(names));
        };
    }
    std::size_t records() {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (const auto& b : batches) n += b.size();
        return n;
    }
};

// With MaxAge at 5 ms the batch stays in its slot at 4 ms and is taken at exactly 5 ms, as the age
// limit is inclusive.
TEST(QueryRecorder, APartialBatchIsRecordedOnceItReachesItsAgeOnVirtualTime) {
    base::FakeClock clock;
    Seen seen;
    QueryRecorder r({.OnQuery = seen.hook(), .Clock = clock, .Batch = 8, .MaxAge = 5ms, .Background = false});
    r.Add(query("one.example"), "cache");
    r.Add(query("two.example"), "blocked");
    r.Tick();
    clock.Advance(4ms);
    r.Tick();
    EXPECT_EQ(seen.records(), 0u);
    clock.Advance(1ms);
    r.Tick();
    // Read without the lock: there is no recorder thread, so the hook ran on this thread inside
    // Tick.
    ASSERT_EQ(seen.batches.size(), 1u);
    EXPECT_EQ(seen.batches[0], (std::vector<std::string>{"one.example", "two.example"}));
    // The age counts from a batch's first record, not from the last tick.
    r.Add(query("three.example"), "cache");
    // This batch opened at 5 ms on the clock, so it is too young at 9 ms and due at 10 ms.
    clock.Advance(4ms);
    r.Tick();
    EXPECT_EQ(seen.records(), 2u);
    clock.Advance(1ms);
    r.Tick();
    EXPECT_EQ(seen.records(), 3u);
}

TEST(QueryRecorder, AFullBatchIsHandedOverAtOnceAndRecordedAtTheNextTick) {
    base::FakeClock clock;
    Seen seen;
    QueryRecorder r({.OnQuery = seen.hook(), .Clock = clock, .Batch = 3, .MaxAge = 5ms, .Background = false});
    // The third Add fills the batch and hands it over. The fourth record opens a new batch, whose
    // age at the tick is 0, so it stays in the slot.
    for (const char* n : {"a.example", "b.example", "c.example", "d.example"}) r.Add(query(n), "cache");
    r.Tick();
    ASSERT_EQ(seen.batches.size(), 1u);
    EXPECT_EQ(seen.batches[0], (std::vector<std::string>{"a.example", "b.example", "c.example"}));
    EXPECT_EQ(r.Dropped(), 0u);
}

// A batch comes back emptied once recorded and holds a later batch's records:
// the answering threads do not allocate an array per batch.
TEST(QueryRecorder, ARecordedBatchIsFilledAgain) {
    base::FakeClock clock;
    Seen seen;
    std::vector<const model::Query*> arrays;
    auto names = seen.hook();
    QueryRecorder r({.OnQuery =
                         [&](std::span<model::Query> qs) {
                             arrays.push_back(qs.data());
                             names(qs);
                         },
                     .Clock = clock,
                     .Batch = 2,
                     .MaxAge = 5ms,
                     .Background = false});
    // Handing over a and b finds no spare, so c and d go into a new array. Handing over c and d
    // finds the first array, emptied by the tick before, and that one takes e and f.
    for (const char* n : {"a.example", "b.example", "c.example", "d.example", "e.example", "f.example"}) {
        r.Add(query(n), "cache");
        r.Tick();
    }
    // The second batch is filled while the first waits as a spare.
    ASSERT_EQ(arrays.size(), 3u);
    EXPECT_NE(arrays[1], arrays[0]);
    // The address stays the same because the emptied array kept its room for 2 records, so the
    // reserve in Add has nothing to allocate.
    EXPECT_EQ(arrays[2], arrays[0]);
    EXPECT_EQ(seen.batches, (std::vector<std::vector<std::string>>{
                                {"a.example", "b.example"}, {"c.example", "d.example"}, {"e.example", "f.example"}}));
}

TEST(QueryRecorder, CloseRecordsEveryHeldBatchAndLaterRecordsAreDroppedUncounted) {
    base::FakeClock clock;
    Seen seen;
    // A batch of 100 is more than the 40 records added in all, so none can fill even if the
    // threads share a slot.
    QueryRecorder r({.OnQuery = seen.hook(), .Clock = clock, .Batch = 100, .MaxAge = 5ms, .Background = false});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&r, t] {
            for (int i = 0; i < 10; ++i) r.Add(query(std::to_string(t) + "." + std::to_string(i)), "cache");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen.records(), 0u);  // no time passed, no batch was full
    r.Close();
    EXPECT_EQ(seen.records(), 40u);
    // Add returns at the closed slot and doesn't reach handOver, where drops are counted.
    r.Add(query("late.example"), "cache");
    r.Close();  // a second Close returns at once
    EXPECT_EQ(seen.records(), 40u);
    EXPECT_EQ(r.Dropped(), 0u);
}

TEST(QueryRecorder, AFullQueueDropsWholeBatchesAndCountsTheirRecords) {
    base::FakeClock clock;
    Seen seen;
    QueryRecorder r({.OnQuery = seen.hook(), .Clock = clock, .Batch = 2, .MaxAge = 5ms, .Capacity = 4,
                     .Background = false});
    // Three batches of 2: the first two bring the queue to its 4 records, and the third would make
    // 6, so n4 and n5 are dropped.
    for (int i = 0; i < 6; ++i) r.Add(query("n" + std::to_string(i) + ".example"), "cache");
    EXPECT_EQ(r.Dropped(), 2u);
    r.Tick();
    EXPECT_EQ(seen.records(), 4u);
    // Recording empties the queue: the next batches fit again.
    for (int i = 0; i < 4; ++i) r.Add(query("m" + std::to_string(i) + ".example"), "cache");
    r.Close();
    EXPECT_EQ(seen.records(), 8u);
    EXPECT_EQ(r.Dropped(), 2u);
}

TEST(QueryRecorder, SlowQueriesAreLoggedWithTheirViaLabel) {
    base::FakeClock clock;
    // OnQuery is left empty, since slow-query lines don't depend on a hook.
    QueryRecorder r({.SlowMs = 150, .Clock = clock, .Background = false});
    auto slow = query("slow.example");
    // The limit is inclusive, so 150 would be reported as well.
    slow.Millis = 151;
    auto quick = query("quick.example");
    quick.Millis = 3;
    r.Add(slow, "upstream 192.0.2.53:53");
    r.Add(quick, "cache");
    ::testing::internal::CaptureStderr();
    // Add only stores the records and reporting happens in the recording pass, so the capture need
    // only surround Close.
    r.Close();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("slow query: A slow.example took 151 ms (upstream 192.0.2.53:53)\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("quick.example"), std::string::npos) << err;
}

// Many answering threads and the recorder's own thread at once: every record
// arrives exactly once, and each thread's records in the order it added them.
TEST(QueryRecorder, ConcurrentThreadsKeepTheirOrderAndLoseNothing) {
    std::mutex mu;
    std::map<std::string, std::vector<int>> byThread;
    QueryRecorder r({.OnQuery =
                         [&](std::span<const model::Query> qs) {
                             std::lock_guard lock(mu);
                             for (const auto& q : qs) byThread[q.Client].push_back(std::stoi(q.Domain));
                         },
                     .Batch = 16,
                     .MaxAge = 1ms});
    // 6 * 5000 is 30000 records, below the default Capacity of 32768, so nothing can be dropped
    // even if the recorder's thread falls far behind. Raising either number past that would make
    // the Dropped check depend on timing.
    constexpr int kThreads = 6, kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&r, t] {
            for (int i = 0; i < kEach; ++i) r.Add(query(std::to_string(i), "client" + std::to_string(t)), "cache");
        });
    }
    for (auto& t : threads) t.join();
    r.Close();
    // Close has joined the recorder's thread and recorded the rest, so byThread can be read
    // without mu from here on.
    EXPECT_EQ(r.Dropped(), 0u);
    ASSERT_EQ(byThread.size(), static_cast<std::size_t>(kThreads));
    for (const auto& [client, seq] : byThread) {
        ASSERT_EQ(seq.size(), static_cast<std::size_t>(kEach)) << client;
        // Together with the size check, comparing each value with its index catches a lost,
        // repeated or reordered record.
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seq[static_cast<std::size_t>(i)], i) << client;
    }
}

// With nothing to record the recorder's thread stops waking every MaxAge, and
// the next record still reaches the hook.
TEST(QueryRecorder, AnIdleRecorderSleepsUntilTheNextRecord) {
    std::atomic<int> records{0};
    std::atomic<pid_t> recorder{0};
    QueryRecorder r({.OnQuery =
                         [&](std::span<const model::Query> qs) {
                             // The hook runs on the recorder's thread here, which makes this the
                             // thread whose switches are counted below.
                             recorder = ::gettid();
                             records += static_cast<int>(qs.size());
                         },
                     .MaxAge = 1ms,
                     .IdleAfter = 20ms});
    const auto recorded = [&](int n) {
        // Gives up after 2000 waits of 1 ms, so a record that never arrives fails the test instead
        // of hanging it.
        for (int i = 0; i < 2000 && records < n; ++i) std::this_thread::sleep_for(1ms);
        return records.load();
    };
    r.Add(query("one.example"), "cache");
    ASSERT_EQ(recorded(1), 1);
    std::this_thread::sleep_for(200ms);  // well past IdleAfter, even on a loaded machine
    // A thread that goes to sleep gives up the cpu voluntarily, so the growth of this count shows
    // how often the recorder woke.
    const std::uint64_t before = testing::voluntarySwitches(recorder);
    std::this_thread::sleep_for(200ms);
    // Ticking every 1 ms it slept about 200 times here.
    EXPECT_LE(testing::voluntarySwitches(recorder) - before, 2u);
    // Opens a batch on an empty slot while the recorder dozes, which is the case where Add has to
    // wake it.
    r.Add(query("two.example"), "cache");
    // Checked before Close, so the record must have come through the woken thread and not through
    // Close's final pass.
    EXPECT_EQ(recorded(2), 2);
    r.Close();
    EXPECT_EQ(records, 2);
}

}  // namespace
}  // namespace wardlet::dns
