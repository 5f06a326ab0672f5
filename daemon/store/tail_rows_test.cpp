/*
 * Checks the tail list against plain SQL: both answer the same question on the same snapshot and
 * must give the same ids in the same order. The fixture fills a real store in a temporary
 * directory under a fake clock, and one list serves the whole test, so what one snapshot leaves in
 * it is there when the next one reads.
 */
#include "store/tail_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/store.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::store {
namespace {

using namespace std::chrono_literals;
using Ids = std::vector<std::int64_t>;

class TailRowsTest : public ::testing::Test {
protected:
    // n rows a millisecond apart from the clock's time on, from three
    // addresses, some blocked; the clock moves past them.
    void log(int n) {
        std::vector<model::Query> batch;
        for (int i = 0; i < n; ++i) {
            model::Query q;
            q.Time = clock_.Now();
            q.Domain = fmt::format("n{}.example", i % 4);
            // next_ carries the rotation of addresses on from batch to batch: after 40 rows the
            // next one has 40 % 3 = 1, so 10.0.0.2.
            q.Client = kClients[(next_ + i) % 3];
            q.Blocked = (next_ + i) % 3 == 0 || i % 5 == 0;
            batch.push_back(std::move(q));
            clock_.Advance(1ms);
        }
        next_ += n;
        ASSERT_TRUE(store_->InsertQueries(batch).has_value());
    }

    // What the list finds in db's snapshot, and what plain SQL finds there.
    std::pair<Ids, Ids> both(sqlite::Db& db, const std::vector<std::string>& clients,
                             std::optional<bool> blocked) {
        // Read from db itself, since Find wants the folded id of the snapshot it is given.
        auto folded = agg::foldedId(db);
        EXPECT_TRUE(folded.has_value());
        Ids got, want;
        auto st = tail_.Find(db, *folded, clients, blocked, got);
        EXPECT_TRUE(st.has_value()) << st.error().message();
        std::string in;
        for (const auto& c : clients) in += fmt::format("{}'{}'", in.empty() ? "" : ",", c);
        // Descending ids match Find's newest-first order, so the two vectors can be compared
        // whole.
        auto stmt = db.Prepare(fmt::format(
            "SELECT id FROM queries WHERE id > ? AND client IN ({}){} ORDER BY id DESC", in,
            blocked ? fmt::format(" AND blocked = {}", *blocked ? 1 : 0) : ""));
        EXPECT_TRUE(stmt.has_value());
        stmt->Bind(1, *folded);
        while (stmt->Step().value_or(false)) want.push_back(stmt->Int(0));
        return {got, want};
    }

    void expectEqual(sqlite::Db& db, const char* when) {
        SCOPED_TRACE(when);
        for (const auto& clients : {std::vector<std::string>{"10.0.0.1"}, {"10.0.0.2", "10.0.0.3"}}) {
            for (auto blocked : {std::optional<bool>{}, std::optional<bool>{true}}) {
                auto [got, want] = both(db, clients, blocked);
                EXPECT_EQ(got, want) << clients.size() << " addresses";
            }
        }
    }

    static constexpr const char* kClients[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    testing::TempDir dir_;
    base::FakeClock clock_{std::chrono::system_clock::time_point(std::chrono::hours(480'000))};
    // Members are initialised in the order they are declared, so dir_ and clock_ must stand above
    // store_.
    std::unique_ptr<Store> store_ = std::move(*Store::Open(dir_.path(), clock_));
    TailRows tail_;
    int next_ = 0;
};

// Snapshots taken before and after rows were added and the tail folded, read
// in every order: each gets the rows of its own tail.
TEST_F(TailRowsTest, EachSnapshotGetsTheRowsOfItsOwnTail) {
    log(40);
    auto st = store_->WithReader([&](sqlite::Db& old) -> Status {
        expectEqual(old, "the first snapshot");
        // Written while old is still open, so old keeps seeing 40 rows and the next reader sees
        // 65.
        log(25);  // the tail grows
        (void)store_->WithReader([&](sqlite::Db& grown) -> Status {
            expectEqual(grown, "a newer snapshot");
            expectEqual(old, "the older one again");
            return {};
        });
        clock_.Advance(1min);
        log(7);  // folds the tail
        (void)store_->WithReader([&](sqlite::Db& folded) -> Status {
            // Past 40, the list starts after old's newest row, and the next check of old takes the
            // path where Find reads the rows by SQL.
            EXPECT_GT(agg::foldedId(folded).value_or(0), 40);
            expectEqual(folded, "after the fold");
            expectEqual(old, "from before the fold");
            expectEqual(folded, "after the fold again");
            return {};
        });
        return {};
    });
    ASSERT_TRUE(st.has_value()) << st.error().message();
}

}  // namespace
}  // namespace wardlet::store
