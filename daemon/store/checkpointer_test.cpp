#include "store/checkpointer.hpp"

#include <gtest/gtest.h>

#include <chrono>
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
    sqlite::Db writer = std::move(*sqlite::Db::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, writerPragmas()));

    void SetUp() override { ASSERT_TRUE(writer.Exec("CREATE TABLE t(b BLOB)").has_value()); }
    // About 2500 pages of 4 KiB in one commit: past the checkpoint threshold.
    void writeMany() {
        auto st = writer.Exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
            "INSERT INTO t SELECT randomblob(10000) FROM n");
        ASSERT_TRUE(st.has_value()) << st.error().message();
    }
    std::uintmax_t fileSize() const { return std::filesystem::file_size(path); }
    bool waitForSize(std::uintmax_t atLeast) const {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            if (fileSize() >= atLeast) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST_F(CheckpointFixture, TheLogIsCopiedBackByItsOwnThreadAndGivenBackWhenDone) {
    const auto empty = fileSize();
    {
        auto c = Checkpointer::Start(path, writer.raw());
        ASSERT_TRUE(c.has_value()) << c.error().message();
        writeMany();
        // The commit itself copied nothing back...
        EXPECT_LT(fileSize(), empty + 1'000'000);
        // ...the checkpointer's thread does, soon after.
        EXPECT_TRUE(waitForSize(empty + 9'000'000)) << fileSize();
    }
    // Without it the writer checkpoints in its own commits again.
    const auto before = fileSize();
    writeMany();
    EXPECT_GE(fileSize(), before + 9'000'000);
}

}  // namespace
}  // namespace wardlet::store
