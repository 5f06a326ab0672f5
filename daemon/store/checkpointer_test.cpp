#include "store/checkpointer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>

#include "store/schema.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::store {
namespace {

using namespace std::chrono_literals;

struct CheckpointFixture : ::testing::Test {
    testing::TempDir dir;
    std::string path = (dir.path() / "c.db").string();
    Writer writer{std::move(*sqlite::Db::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, writerPragmas()))};

    void SetUp() override { exec("CREATE TABLE t(b BLOB)"); }
    void exec(const std::string& sql) {
        auto lock = writer.Acquire();
        ASSERT_TRUE(lock.has_value());
        auto st = lock->db().Exec(sql);
        ASSERT_TRUE(st.has_value()) << st.error().message();
    }
    // One commit of rows blobs of bytes each.
    void write(int rows, int bytes) { exec(insertBlobs(rows, bytes)); }
    static std::string insertBlobs(int rows, int bytes) {
        return fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                           "INSERT INTO t SELECT randomblob({}) FROM n",
                           rows, bytes);
    }
    static std::uintmax_t size(const std::string& p) {
        std::error_code ec;
        auto n = std::filesystem::file_size(p, ec);
        return ec ? 0 : n;
    }
    bool waitForSize(std::uintmax_t atLeast, std::chrono::milliseconds within = 10s) const {
        for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
            if (size(path) >= atLeast) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST_F(CheckpointFixture, TheLogIsCopiedBackByItsOwnThreadAndGivenBackWhenDone) {
    const auto empty = size(path);
    {
        auto c = Checkpointer::Start(path, writer);
        ASSERT_TRUE(c.has_value()) << c.error().message();
        write(1000, 20000);  // about 5000 pages: past the threshold
        // The commit itself copied nothing back...
        EXPECT_LT(size(path), empty + 1'000'000);
        // ...the checkpointer's thread does, soon after.
        EXPECT_TRUE(waitForSize(empty + 19'000'000)) << size(path);
    }
    // Without it the writer checkpoints in its own commits again.
    const auto before = size(path);
    write(1000, 20000);
    EXPECT_GE(size(path), before + 19'000'000);
}

TEST_F(CheckpointFixture, ABusyWriterStillGetsItsLogReused) {
    auto c = Checkpointer::Start(path, writer);
    ASSERT_TRUE(c.has_value()) << c.error().message();
    // 24 commits of over a thousand pages each, back to back: about 100 MB
    // of log if it were never started again from its beginning.
    for (int i = 0; i < 24; ++i) write(1000, 4000);
    EXPECT_LT(size(path + "-wal"), 50'000'000u);
}

TEST_F(CheckpointFixture, ACommitDuringARoundCallsForNoRoundBeforeTheNextCommit) {
    // A commit while a round copies calls for a checkpoint. Once the round
    // has copied the log whole, a pass started before the next write could
    // meet that write starting the log afresh: the race that loses frames.
    std::mutex mu;
    std::condition_variable cv;
    int locked = 0;
    bool wroteDuringRound = false;
    std::string failure;
    auto c = Checkpointer::Start(path, writer, [&](Checkpointer::Step step) {
        if (step == Checkpointer::Step::kPass && !wroteDuringRound) {
            wroteDuringRound = true;
            auto lock = writer.Acquire();
            if (!lock) {
                failure = lock.error().message();
            } else if (auto st = lock->db().Exec(insertBlobs(1000, 20000)); !st) {
                failure = st.error().message();
            }
            return;
        }
        if (step == Checkpointer::Step::kLockedPass) {
            std::lock_guard guard(mu);
            ++locked;
            cv.notify_all();
        }
    });
    ASSERT_TRUE(c.has_value()) << c.error().message();
    write(1000, 20000);  // about 5000 pages: past the threshold
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return locked > 0; });
    }
    // Stopping leaves a round that was called for to run first.
    c->reset();
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(wroteDuringRound);
    EXPECT_EQ(locked, 1);
    // Both commits reached the file.
    EXPECT_GE(size(path), 39'000'000u);
}

}  // namespace
}  // namespace wardlet::store
