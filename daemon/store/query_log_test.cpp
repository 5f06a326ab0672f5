/*
 * Tests the query log end to end: records go into a channel, a writer thread batches them, and the
 * store turns them into rows, aggregates and client stamps. Many cases run RunLogger on a jthread,
 * whose destructor requests stop and joins, so checks after an inner scope see a writer that has
 * drained and ended. Hooks report progress from that thread, and SQL read back through scalar
 * judges the result. The remaining cases drive the channel, batch insert and pruning directly,
 * with a fake clock where the current time decides what goes.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "store/query_agg.hpp"
#include "store/store.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::store {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// The type and duration are fixed, so cases vary just the time, name, client and block flag. ms
// counts from the Unix epoch: query(1'000, ...) is stamped one second after it.
model::Query query(std::int64_t ms, std::string domain, std::string client, bool blocked = false) {
    model::Query q;
    q.Time = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
    q.Domain = std::move(domain);
    q.QType = "A";
    q.Client = std::move(client);
    q.Blocked = blocked;
    q.Millis = 1.25;
    return q;
}

// Returns column 0 of the first row. A failed prepare or step is reported with its SQL and yields
// -1, which no row count equals, so the caller's own comparison fails too.
std::int64_t scalar(Store& s, const std::string& sql) {
    auto v = s.WithReader([&](sqlite::Db& db) -> Result<std::int64_t> {
        auto stmt = db.Prepare(sql);
        if (!stmt) return fail(stmt.error());
        if (auto st = StepRow(*stmt); !st) return fail(st.error());
        return stmt->Int(0);
    });
    EXPECT_TRUE(v.has_value()) << sql;
    return v.value_or(-1);
}

// Records each NoteClients call: the set and when it came.
struct Noted {
    std::mutex mu;
    std::condition_variable cv;
    // Appended under mu on the writer's thread. The time is taken inside the hook, so it tells
    // when the batch was reported, not when the test woke up.
    std::vector<std::pair<ClientSet, steady::time_point>> calls;

    // The hook captures this, so the Noted must outlive the writer. As a fixture member it does,
    // because each writer is local to a test body.
    LoggerHooks hooks(std::chrono::milliseconds tick) {
        return LoggerHooks{.NoteClients =
                               [this](const ClientSet& s) {
                                   std::lock_guard lock(mu);
                                   calls.emplace_back(s, steady::now());
                                   cv.notify_all();
                               },
                           .Tick = tick};
    }
    void waitFor(std::size_t n) {
        std::unique_lock lock(mu);
        // The predicate looks at the total, so calls made before the wait began count as well. Ten
        // seconds is just a ceiling that turns a hang into a failure; the assertion ends this
        // helper, not the calling test.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return calls.size() >= n; })) << calls.size();
    }
    // These are counts of distinct addresses, in call order. They equal the batch sizes only if
    // each record in a batch has its own client.
    std::vector<std::size_t> sizes() {
        std::lock_guard lock(mu);
        std::vector<std::size_t> out;
        for (auto& c : calls) out.push_back(c.first.size());
        return out;
    }
};

struct LogFixture : ::testing::Test {
    testing::TempDir dir;
    // Declared after dir, so the directory exists before the store opens in it and outlives the
    // store at the end.
    std::unique_ptr<Store> store = std::move(*Store::Open(dir.path()));
    QueryChannel channel;
    Noted noted;
};

TEST_F(LogFixture, BurstIsWrittenInFullBatchesAndTheRestAtTheTick) {
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(channel.TrySend(query(1'000 + i, "a.example", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250))));
    // Long enough that two full batches are written well before it, even in
    // a sanitizer build on a loaded machine.
    auto hooks = noted.hooks(1500ms);
    auto start = steady::now();
    std::jthread writer([&](std::stop_token st) { store->RunLogger(st, channel, hooks); });
    noted.waitFor(3);
    EXPECT_EQ(noted.sizes(), (std::vector<std::size_t>{2048, 2048, 904}));
    std::lock_guard lock(noted.mu);
    // start is taken before the thread exists, so a whole tick counted by the writer ends no
    // sooner than 1500 ms after it. Staying below 1400 shows that the second batch did not come
    // from the tick; 1490 leaves the third 10 ms of slack.
    EXPECT_LT(noted.calls[1].second - start, 1400ms) << "full batches wait for nothing";
    EXPECT_GE(noted.calls[2].second - start, 1490ms) << "the rest waits for the tick";
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM queries"), 5000);
}

TEST_F(LogFixture, SingleRecordIsWrittenWithinATick) {
    auto hooks = noted.hooks(100ms);
    std::jthread writer([&](std::stop_token st) { store->RunLogger(st, channel, hooks); });
    auto sent = steady::now();
    ASSERT_TRUE(channel.TrySend(query(5, "one.example", "10.0.0.1")));
    noted.waitFor(1);
    // Four ticks of allowance cover a record that just misses one tick and the write itself.
    EXPECT_LT(noted.calls[0].second - sent, 400ms);
    EXPECT_EQ(noted.calls[0].first, (ClientSet{"10.0.0.1"}));
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM queries WHERE domain='one.example'"), 1);
}

// A log that goes quiet does not keep its tail in memory until the next
// record: the tick after the last write folds it.
TEST_F(LogFixture, AQuietLogIsFoldedAtTheNextTick) {
    auto hooks = noted.hooks(20ms);
    std::jthread writer([&](std::stop_token st) { store->RunLogger(st, channel, hooks); });
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(channel.TrySend(query(1'000 + i, "q.example", "10.0.0.1")));
    noted.waitFor(1);
    const auto folded = [&] { return scalar(*store, "SELECT folded_id FROM qagg_state"); };
    // The note tells of a write, not of a fold, and the writer may have taken the records in more
    // than one batch, hence the poll. Ids start at 1 in a new store, so a folded_id of 3 covers
    // all three rows.
    for (const auto deadline = steady::now() + 10s; folded() < 3 && steady::now() < deadline;)
        std::this_thread::yield();
    EXPECT_EQ(folded(), 3);
    // A level is a bucket width in milliseconds, here one minute; the stamps 1000 to 1002 all fall
    // in the first bucket.
    EXPECT_EQ(scalar(*store, "SELECT SUM(total) FROM qagg_totals WHERE level = 60000"), 3);
}

// A quiet tail whose fold fails (it takes a name for new that the table
// holds) is taken back with its transaction: the aggregates start over, the
// rows stay, and the next record has the whole log folded again.
TEST_F(LogFixture, AQuietFoldThatFailsStartsTheAggregatesOver) {
    auto hooks = noted.hooks(20ms);
    const auto folded = [&] { return scalar(*store, "SELECT folded_id FROM qagg_state"); };
    // Waits for equality rather than for at least n, because folded_id also goes back to 0 when
    // the aggregates start over. Each awaited value must therefore hold until the next record is
    // sent.
    const auto waitFolded = [&](std::int64_t n) {
        for (const auto deadline = steady::now() + 10s; folded() != n && steady::now() < deadline;)
            std::this_thread::yield();
        EXPECT_EQ(folded(), n);
    };
    ::testing::internal::CaptureStderr();
    {
        std::jthread writer([&](std::stop_token st) { store->RunLogger(st, channel, hooks); });
        ASSERT_TRUE(channel.TrySend(query(1'000, "first.example", "10.0.0.1")));
        // Folding the first row before the table is tampered with makes the later 0 a sign of
        // starting over and not of the initial state.
        waitFolded(1);
        // The folds' screen never saw this name.
        ASSERT_TRUE(store->WithWriter([](sqlite::Db& db) {
            return db.Exec("INSERT INTO qagg_names(name, last_bucket) VALUES ('q.example', 0)");
        }).has_value());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(channel.TrySend(query(2'000 + i, "q.example", "10.0.0.1")));
        waitFolded(0);
        // The rows were stored before the fold was tried, so all four remain. Both aggregate
        // tables are empty, the planted name included, so the next fold can insert that name
        // without a clash.
        EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM queries"), 4);
        EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM qagg_names"), 0);
        EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM qagg_totals"), 0);
        ASSERT_TRUE(channel.TrySend(query(3'000, "q.example", "10.0.0.2")));
        // The new record is row 5. Getting there from 0 means folding rows 1 to 4 again, which the
        // sums below confirm: five rows, two names, four rows for q.example.
        waitFolded(5);
    }
    // Taken after the writer has joined, so its log output is complete.
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("query log: the aggregates are started over after a failed fold"), std::string::npos) << err;
    EXPECT_EQ(scalar(*store, "SELECT SUM(total) FROM qagg_totals WHERE level = 60000"), 5);
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM qagg_names"), 2);
    EXPECT_EQ(scalar(*store, "SELECT SUM(n) FROM qagg_domain WHERE level = 600000 AND name_id = "
                             "(SELECT id FROM qagg_names WHERE name = 'q.example')"),
              4);
}

TEST_F(LogFixture, StopDrainsChannelAndBatch) {
    // An hour never passes here, so a batch is written only when it is full or at stop. 3000 is
    // one full batch of 2048 and 952 more, so the last records depend on the drain.
    auto hooks = noted.hooks(1h);
    {
        std::jthread writer([&](std::stop_token st) { store->RunLogger(st, channel, hooks); });
        for (int i = 0; i < 3000; ++i) ASSERT_TRUE(channel.TrySend(query(i, "d.example", "")));
    }  // request stop and join
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM queries"), 3000);
    EXPECT_EQ(channel.Size(), 0u);
    // Records with no address tell the registry nothing, but it is still told.
    for (auto n : noted.sizes()) EXPECT_EQ(n, 0u);
    // The loop above also passes on an empty list; this proves that a call was made.
    EXPECT_FALSE(noted.sizes().empty());
}

TEST_F(LogFixture, FailedBatchStoresNothingLogsAndStillNotesClients) {
    ASSERT_TRUE(store->WithWriter([](sqlite::Db& db) {
        // The good record is queued first, so it would remain as a row if the failed batch kept
        // any part of its work.
        return db.Exec("CREATE TRIGGER reject BEFORE INSERT ON queries WHEN NEW.domain='bad.example' "
                       "BEGIN SELECT RAISE(ABORT, 'rejected'); END");
    }).has_value());
    // Both records are queued before the writer exists, so they share one batch; the single note
    // with both addresses relies on that.
    ASSERT_TRUE(channel.TrySend(query(1, "good.example", "10.0.0.1")));
    ASSERT_TRUE(channel.TrySend(query(2, "bad.example", "10.0.0.2")));
    auto hooks = noted.hooks(1h);
    ::testing::internal::CaptureStderr();
    {
        // Starting the writer and stopping it at once is enough, since stop drains the channel.
        std::jthread writer([&](std::stop_token st) { store->RunLogger(st, channel, hooks); });
    }
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("query log: rejected"), std::string::npos) << err;
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM queries"), 0);
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM qagg_totals"), 0);
    ASSERT_EQ(noted.calls.size(), 1u);
    EXPECT_EQ(noted.calls[0].first, (ClientSet{"10.0.0.1", "10.0.0.2"}));
}

// A disk that stops taking writes: the writer says so at the first failure,
// and when writing resumes it tells every record lost meanwhile.
TEST_F(LogFixture, WritingThatResumesTellsTheWholeLoss) {
    // The trigger makes writes fail and recover on demand, and its message is what the captured
    // log is searched for.
    auto refuse = [&](bool on) {
        ASSERT_TRUE(store->WithWriter([&](sqlite::Db& db) {
            return db.Exec(on ? "CREATE TRIGGER full BEFORE INSERT ON queries "
                                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"
                              : "DROP TRIGGER full");
        }).has_value());
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<bool> states;
    std::size_t lost = 0;
    auto hooks = noted.hooks(20ms);
    hooks.OnLost = [&](std::size_t n) {
        std::lock_guard lock(mu);
        lost += n;
        cv.notify_all();
    };
    // Two or more batches fail below, yet states must end up with a single false: the hook tells a
    // change of state, not each failure.
    hooks.OnWriting = [&](bool writing) {
        std::lock_guard lock(mu);
        states.push_back(writing);
        cv.notify_all();
    };
    // done reads lost and states, which the hooks change under mu; wait_for evaluates it with that
    // lock held.
    auto waitUntil = [&](auto done) {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 10s, done));
    };
    refuse(true);
    ::testing::internal::CaptureStderr();
    {
        std::jthread writer([&](std::stop_token st) { store->RunLogger(st, channel, hooks); });
        ASSERT_TRUE(channel.TrySend(query(1, "a.example", "10.0.0.1")));
        // Waiting for the first loss alone spreads the failures over at least two batches. The
        // first log line can then say 1 record, while the line on resuming has to add up 1 + 3 =
        // 4.
        waitUntil([&] { return lost == 1; });
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(channel.TrySend(query(2 + i, "b.example", "10.0.0.1")));
        waitUntil([&] { return lost == 4; });
        // The trigger goes only after all four losses are counted; a record still queued would
        // otherwise be stored and the total would fall short.
        refuse(false);
        ASSERT_TRUE(channel.TrySend(query(9, "c.example", "10.0.0.1")));
        waitUntil([&] { return states.size() == 2; });
    }
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(states, (std::vector<bool>{false, true}));
    EXPECT_NE(err.find("query log: database or disk is full"), std::string::npos) << err;
    EXPECT_NE(err.find("(1 records lost)"), std::string::npos) << err;
    EXPECT_NE(err.find("query log: writing again; 4 records lost while writes failed"), std::string::npos) << err;
    // Only c.example is there: lost records are not kept for another try.
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM queries"), 1);
}

TEST_F(LogFixture, WithoutAHookTheClientRegistryStampsTheBatch) {
    ASSERT_TRUE(channel.TrySend(query(1, "a.example", "10.9.9.9")));
    {
        // The long tick leaves the write to the drain at stop, so row and stamp are both done once
        // the scope ends.
        LoggerHooks hooks{.Tick = 1h};
        std::jthread writer([&](std::stop_token st) { store->RunLogger(st, channel, hooks); });
    }
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM clients c JOIN client_ips i ON i.client_id = c.id "
                             "WHERE i.ip = '10.9.9.9' AND c.auto = 1 AND c.last_seen > 0"),
              1);
}

TEST(LogStamps, AClientIsStampedOnceASecond) {
    testing::TempDir dir;
    // This clock moves only through Advance, so all batches before that call fall in second
    // 1'000'000, however long the polling takes.
    base::FakeClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000))};
    auto store = std::move(*Store::Open(dir.path(), clock));
    QueryChannel channel;
    // Declared after the clock, store and channel it uses, so it is joined before they are
    // destroyed.
    std::jthread writer([&](std::stop_token st) { store->RunLogger(st, channel, LoggerHooks{.Tick = 5ms}); });
    // Gives -1 for an address without a client. MAX over no rows still returns one row holding
    // NULL, so scalar finds a row to read.
    auto lastSeen = [&](const char* ip) {
        return scalar(*store, fmt::format("SELECT IFNULL(MAX(c.last_seen), -1) FROM clients c JOIN client_ips i "
                                          "ON i.client_id = c.id WHERE i.ip = '{}'",
                                          ip));
    };
    // Sends a record and waits until its row is in; the batch's stamps come
    // before the writer takes the next one.
    auto send = [&](const char* ip, std::int64_t rows) {
        ASSERT_TRUE(channel.TrySend(query(1, "a.example", ip)));
        const auto until = steady::now() + 10s;
        while (scalar(*store, "SELECT COUNT(*) FROM queries") < rows && steady::now() < until)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(scalar(*store, "SELECT COUNT(*) FROM queries"), rows);
    };
    // Stamps are written after the rows, so seeing the row in send is not enough and the stamp is
    // polled for separately.
    auto waitSeen = [&](const char* ip, std::int64_t second) {
        const auto until = steady::now() + 10s;
        while (lastSeen(ip) != second && steady::now() < until) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(lastSeen(ip), second) << ip;
    };
    send("10.9.9.9", 1);
    waitSeen("10.9.9.9", 1'000'000);
    // Set back by hand: another batch of the same second does not stamp it.
    ASSERT_TRUE(store->WithWriter([](sqlite::Db& db) { return db.Exec("UPDATE clients SET last_seen = 7"); }));
    send("10.9.9.9", 2);
    // A new address of the same second is stamped; by then the batch before
    // it is done.
    send("10.9.9.8", 3);
    waitSeen("10.9.9.8", 1'000'000);
    EXPECT_EQ(lastSeen("10.9.9.9"), 7);
    // In the next second the address is due again, and the 7 set by hand gives way to 1'000'001.
    clock.Advance(1s);
    send("10.9.9.9", 4);
    waitSeen("10.9.9.9", 1'000'001);
}

TEST(QueryChannel, FullChannelDropsAndCounts) {
    QueryChannel ch(2);
    EXPECT_TRUE(ch.TrySend(query(1, "a", "")));
    EXPECT_TRUE(ch.TrySend(query(2, "b", "")));
    EXPECT_FALSE(ch.TrySend(query(3, "c", "")));
    EXPECT_EQ(ch.Dropped(), 1u);
    std::vector<model::Query> out;
    // Receives up to 10 records but returns the 2 that are there. That empties both slots, which
    // is why the last send succeeds.
    EXPECT_EQ(ch.TryReceive(out, 10), 2u);
    EXPECT_EQ(out[0].Domain, "a");
    EXPECT_EQ(out[1].Domain, "b");
    EXPECT_TRUE(ch.TrySend(query(4, "d", "")));
}

// A full channel holds the batch's sender while the writer takes records:
// a slow writer costs no record, and the order stays.
TEST(QueryChannel, AFullChannelWaitsForAReceivingWriterInsteadOfDropping) {
    // With a stall time of one minute, no pause in the loop below should make the sender give up,
    // so a loss would mean it had not waited.
    QueryChannel ch(4, 1min);
    ch.StartReceiving();
    std::vector<model::Query> batch;
    for (int i = 0; i < 100; ++i) batch.push_back(query(i, "n" + std::to_string(i), ""));
    // Starts at 1 so that the 0 expected below has to come from SendAll.
    std::size_t lost = 1;
    auto sent = batch;  // SendAll moves the records in
    std::jthread sender([&] { lost = ch.SendAll(sent); });
    std::vector<model::Query> got;
    while (got.size() < batch.size()) {
        // At most 3 records a call means at least 34 calls for the 100 records, so the sender
        // meets a full channel many times. TryReceive appends, so got keeps the order of arrival.
        if (ch.TryReceive(got, 3) == 0) std::this_thread::yield();
    }
    sender.join();
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(ch.Dropped(), 0u);
    EXPECT_EQ(got, batch);
}

// Without a writer that takes records a full channel drops what does not fit
// and counts it; a writer that took nothing for the stall time makes later
// batches drop at once, until it takes records again.
TEST(QueryChannel, SendAllDropsWithoutAWriterThatTakesRecords) {
    // Each row is another way to have no writer that takes records; the expected numbers are the
    // same for all of them.
    struct Row {
        const char* name;
        std::chrono::milliseconds stallAfter;
        bool start, stop;
    };
    const Row rows[] = {
        {"no writer yet", 1min, false, false},
        {"writer stopped", 1min, true, true},
        {"writer stalled", 1ms, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QueryChannel ch(2, r.stallAfter);
        if (r.start) ch.StartReceiving();
        if (r.stop) ch.StopReceiving();
        model::Query five[] = {query(1, "a", ""), query(2, "b", ""), query(3, "c", ""), query(4, "d", ""),
                               query(5, "e", "")};
        // Two slots take a and b, so c, d and e are dropped. The single record sent next finds the
        // channel still full, which brings Dropped to 3 + 1 = 4.
        EXPECT_EQ(ch.SendAll(five), 3u);
        EXPECT_EQ(five[2].Domain, "c") << "a dropped record stays with the sender";
        EXPECT_EQ(ch.SendAll(std::span(five, 1)), 1u);
        EXPECT_EQ(ch.Dropped(), 4u);
        std::vector<model::Query> out;
        EXPECT_EQ(ch.TryReceive(out, 10), 2u);
        EXPECT_EQ(out[0].Domain, "a");
        EXPECT_EQ(out[1].Domain, "b");
        // The receive freed both slots, and free slots are enough: two records fit even where no
        // writer was started or it has stopped.
        EXPECT_EQ(ch.SendAll(std::span(five, 2)), 0u);
    }
}

TEST(QueryChannel, ManyProducersOneConsumer) {
    testing::TempDir dir;
    auto store = std::move(*Store::Open(dir.path()));
    QueryChannel ch;
    std::atomic<std::uint64_t> sent{0};
    {
        LoggerHooks hooks{.Tick = 20ms};
        std::jthread writer([&](std::stop_token st) { store->RunLogger(st, ch, hooks); });
        // Declared after the writer, so the producers are joined first. All sends are over when
        // stop is requested, and the drain reaches each accepted record.
        std::vector<std::jthread> producers;
        for (int p = 0; p < 4; ++p) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < 5000; ++i) {
                    if (ch.TrySend(query(i, "p" + std::to_string(p) + ".example", "10.0.0.1"))) ++sent;
                }
            });
        }
    }
    // A send counts either in sent or in Dropped, so the sum is 4 * 5000 however many were
    // refused, and the table must hold exactly the accepted ones.
    EXPECT_EQ(sent + ch.Dropped(), 20000u);
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM queries"), static_cast<std::int64_t>(sent.load()));
}

TEST(InsertQueries, EveryRowGoesInWithItsValuesInOrderWhateverTheBatchSize) {
    // Sizes around the rows of one multi-row statement.
    const struct {
        const char* name;
        std::size_t size;
    } cases[] = {{"one", 1}, {"one short of a statement", 63}, {"one statement", 64},
                 {"one over", 65}, {"two and one over", 129}, {"a full batch", 2048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case lets the ids start at 1 again.
        testing::TempDir dir;
        auto store = std::move(*Store::Open(dir.path()));
        std::vector<model::Query> batch;
        // The different moduli keep the columns out of step, so a value bound to the wrong column
        // or row shows. Record 0 has an empty client, type and upstream; record 1 has all three
        // set and is cached.
        for (std::size_t i = 0; i < c.size; ++i) {
            auto q = query(static_cast<std::int64_t>(5'000 + i), "n" + std::to_string(i) + ".example",
                           i % 3 == 0 ? "" : "10.1.0." + std::to_string(i % 7), i % 2 == 0);
            q.QType = i % 5 == 0 ? "" : "AAAA";
            q.Cached = i % 4 == 1;
            // Eighths are exact in binary, so the value read back formats to the same text.
            q.Millis = static_cast<double>(i) / 8;
            q.Upstream = i % 6 == 0 ? "" : "u" + std::to_string(i);
            batch.push_back(q);
        }
        ASSERT_TRUE(store->InsertQueries(batch).has_value());
        auto rows = store->WithReader([&](sqlite::Db& db) -> Result<std::vector<std::string>> {
            auto stmt = db.Prepare("SELECT id, ts, domain, qtype, client, blocked, cached, ms, upstream FROM queries ORDER BY id");
            if (!stmt) return fail(stmt.error());
            std::vector<std::string> out;
            while (true) {
                auto row = stmt->Step();
                if (!row) return fail(row.error());
                // A step that succeeds with false is the end of the rows. Errors leave one line
                // earlier, so a broken read cannot pass for a short table.
                if (!*row) return out;
                // The brackets make empty text columns visible in a failure message.
                out.push_back(fmt::format("{} {} {} [{}] [{}] {} {} {} [{}]", stmt->Int(0), stmt->Int(1), stmt->Text(2),
                                          stmt->Text(3), stmt->Text(4), stmt->Int(5), stmt->Int(6), stmt->Real(7),
                                          stmt->Text(8)));
            }
        });
        ASSERT_TRUE(rows.has_value());
        ASSERT_EQ(rows->size(), c.size);
        for (std::size_t i = 0; i < c.size; ++i) {
            const auto& q = batch[i];
            // The id must be i + 1, because ids follow the order of the batch from 1 on.
            EXPECT_EQ((*rows)[i], fmt::format("{} {} {} [{}] [{}] {} {} {} [{}]", i + 1, 5'000 + i, q.Domain, q.QType,
                                              q.Client, q.Blocked ? 1 : 0, q.Cached ? 1 : 0, q.Millis, q.Upstream));
        }
        // The writer's counts of the tail took the same ids: pruning it all
        // leaves no count behind.
        ASSERT_TRUE(store->Prune(0ms).has_value());
        EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM queries"), 0);
        EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM qagg_names"), 0);
        EXPECT_EQ(scalar(*store, "SELECT IFNULL(SUM(n), 0) FROM qagg_domain"), 0);
    }
}

struct PruneFixture : ::testing::Test {
    testing::TempDir dir;
    // Cutoffs are exact, since this clock moves only when a test sets it. The store goes on
    // reading it, so it is declared first and outlives the store.
    base::FakeClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(10'000'000))};
    std::unique_ptr<Store> store = std::move(*Store::Open(dir.path(), clock));

    // Ids are unique, so MAX - MIN + 1 equals the count only if none is missing: 5, 6 and 8 give 4
    // for 3 rows. An empty table has no MAX and is skipped.
    void expectContiguous() {
        auto n = scalar(*store, "SELECT COUNT(*) FROM queries");
        if (n == 0) return;
        EXPECT_EQ(scalar(*store, "SELECT MAX(id) - MIN(id) + 1 FROM queries"), n);
    }
};

TEST_F(PruneFixture, NothingOlderThanTheCutoffDeletesNothing) {
    std::vector<model::Query> batch{query(9'999'000, "a.example", "c"), query(9'999'500, "b.example", "c")};
    ASSERT_TRUE(store->InsertQueries(batch).has_value());
    // The cutoff is 10'000'000 - 10'000 = 9'990'000, and both stamps are later.
    auto none = store->Prune(10s);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, 0);
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM queries"), 2);
    // A span of 0 deletes everything stamped before the current millisecond.
    ASSERT_TRUE(store->InsertQueries(std::vector{query(10'000'000, "now.example", "c")}).has_value());
    auto two = store->Prune(0ms);
    ASSERT_TRUE(two.has_value());
    // now.example is stamped exactly at the cutoff. Only stamps below it count as old, so that row
    // stays.
    EXPECT_EQ(*two, 2);
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM queries"), 1);
    // Pruning into the unfolded tail folds it first.
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM qagg_names"), 1);
}

TEST_F(PruneFixture, DeletesTheIdPrefixAndKeepsIdsContiguous) {
    // A fixed seed draws the same rows and spans on each run of a build, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    std::int64_t t = 1'000'000;
    for (int round = 0; round < 6; ++round) {
        std::vector<model::Query> batch;
        int n = 3000 + static_cast<int>(rng() % 5000);
        for (int i = 0; i < n; ++i) {
            t += rng() % 400;
            // Rows arrive nearly, not exactly, in time order.
            std::int64_t ts = t - static_cast<std::int64_t>(rng() % 50);
            batch.push_back(query(ts, "d" + std::to_string(rng() % 40) + ".example",
                                  "10.0.0." + std::to_string(rng() % 5), rng() % 3 == 0));
        }
        ASSERT_TRUE(store->InsertQueries(batch).has_value());
        clock.Set(std::chrono::system_clock::time_point(std::chrono::milliseconds(t)));
        // Time moves about 200 ms a row, so a round of 3000 to 7999 rows covers some 600'000 to
        // 1'600'000 ms. A span below 2'000'000 can thus cut into this round or into an earlier
        // one.
        auto span = std::chrono::milliseconds(rng() % 2'000'000);
        auto cutoff = t - span.count();
        // Must be read before pruning. Rows are slightly out of time order, and pruning removes
        // all ids up to the newest old row: stamps 90, 105 and 95 with a cutoff of 100 lose all
        // three, the 105 included.
        auto newestOld = scalar(*store, "SELECT IFNULL(MAX(id), 0) FROM queries WHERE ts < " + std::to_string(cutoff));
        const auto before = scalar(*store, "SELECT COUNT(*) FROM queries");
        auto removed = store->Prune(span);
        ASSERT_TRUE(removed.has_value());
        EXPECT_EQ(*removed, before - scalar(*store, "SELECT COUNT(*) FROM queries"));
        expectContiguous();
        EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM queries WHERE id <= " + std::to_string(newestOld)), 0);
        EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM queries WHERE ts < " + std::to_string(cutoff)), 0);
        // The aggregates still describe exactly the folded rows.
        const std::string folded = "(SELECT folded_id FROM qagg_state)";
        const auto rows = scalar(*store, "SELECT COUNT(*) FROM queries WHERE id <= " + folded);
        EXPECT_EQ(scalar(*store, "SELECT IFNULL(SUM(total), 0) FROM qagg_totals WHERE level = 60000"), rows);
        // The sum stays within one level, because the hourly level counts the same rows again.
        EXPECT_EQ(scalar(*store, "SELECT IFNULL(SUM(n), 0) FROM qagg_domain WHERE level = 600000"), rows);
        // The hours summed up so far count the folded rows in them.
        EXPECT_EQ(scalar(*store, "SELECT IFNULL(SUM(n), 0) FROM qagg_domain WHERE level = 3600000"),
                  scalar(*store, "SELECT COUNT(*) FROM queries WHERE id <= " + folded +
                                     " AND ts / 3600000 < (SELECT upto FROM qagg_rolled WHERE level = 3600000)"));
        const auto names = scalar(*store, "SELECT COUNT(DISTINCT domain) FROM queries WHERE id <= " + folded);
        // Counts the names whose last_bucket is the ten-minute bucket of their newest folded row.
        // Equality with the distinct domains means each one matches; the check after it rules out
        // names left without rows.
        EXPECT_EQ(scalar(*store,
                         "SELECT COUNT(*) FROM qagg_names a JOIN (SELECT domain, MAX(ts) m "
                         "FROM queries WHERE id <= " + folded +
                             " GROUP BY domain) q ON q.domain = a.name WHERE a.last_bucket = q.m / 600000"),
                  names);
        EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM qagg_names"), names);
        // Names per last bucket, and the row lists, hold the same.
        EXPECT_EQ(scalar(*store,
                         "SELECT COUNT(*) FROM (SELECT last_bucket, COUNT(*) FROM qagg_names GROUP BY 1 "
                         "EXCEPT SELECT bucket, n FROM qagg_name_last)") +
                      scalar(*store, "SELECT COUNT(*) FROM qagg_name_last WHERE n <= 0"),
                  0);
        EXPECT_EQ(scalar(*store, "SELECT IFNULL(SUM(n), 0) FROM qagg_name_last"), names);
        // Every folded row is listed once under its name (or is its name's
        // lone row) and once under its address; a chunk the prune left in
        // part lists some gone rows too.
        const std::string chunk = std::to_string(agg::kChunkRows);
        // The chunk number of the oldest row left, by integer division. Pruning may have cut
        // through that chunk, so only chunks above it are compared.
        const std::string whole = "(SELECT MIN(id) FROM queries) / " + chunk;
        // lone / 2 is the id of the name's single row, and dividing that by the chunk size gives
        // its chunk. Such rows are missing from qagg_name_rows, so they are added for that list
        // alone.
        const std::string lone = fmt::format(" + (SELECT COUNT(*) FROM qagg_names WHERE lone / 2 / {} > {})", chunk, whole);
        for (const char* list : {"qagg_name_rows", "qagg_client_rows"}) {
            // Each listed row takes two bytes in ids, so half the summed length is the number of
            // rows.
            EXPECT_EQ(scalar(*store, fmt::format("SELECT IFNULL(SUM(length(ids)), 0) / 2{} FROM {} WHERE chunk > {}",
                                                 list == std::string_view("qagg_name_rows") ? lone : "", list,
                                                 whole)),
                      scalar(*store, "SELECT COUNT(*) FROM queries WHERE id <= " + folded + " AND id / " + chunk +
                                         " > " + whole))
                << list;
        }
    }
}

}  // namespace
}  // namespace wardlet::store
