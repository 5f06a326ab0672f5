#pragma once

// Test fixture shared by the store's operation tests: a fresh main database
// in a temporary directory on a fake clock, with raw SQL access for setting
// up rows and reading them back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "store/store.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::store {

class StoreFixture : public ::testing::Test {
  protected:
    static constexpr std::int64_t kStart = 1'700'000'000;  // the fake clock's start, Unix seconds

    void SetUp() override {
        auto s = Store::Open(dir_.path(), clock_);
        ASSERT_TRUE(s.has_value()) << s.error().message();
        store_ = std::move(*s);
        exec("DELETE FROM lists");  // the seeded default list
    }

    void exec(const std::string& sql) {
        auto st = store_->WithWriter([&](sqlite::Db& db) { return db.Exec(sql); });
        ASSERT_TRUE(st.has_value()) << sql << ": " << st.error().message();
    }

    // Every row of sql, columns joined with "|".
    std::vector<std::string> rowsOf(const std::string& sql) {
        auto rows = store_->WithWriter([&](sqlite::Db& db) -> Result<std::vector<std::string>> {
            auto stmt = db.Prepare(sql);
            if (!stmt) return fail(stmt.error());
            std::vector<std::string> out;
            while (true) {
                auto row = stmt->Step();
                if (!row) return fail(row.error());
                if (!*row) return out;
                std::string line;
                for (int i = 0; i < stmt->Columns(); ++i) line += (i ? "|" : "") + stmt->Text(i);
                out.push_back(std::move(line));
            }
        });
        EXPECT_TRUE(rows.has_value()) << sql << ": " << rows.error().message();
        return rows.value_or(std::vector<std::string>{});
    }

    testing::TempDir dir_;
    base::FakeClock clock_;
    std::unique_ptr<Store> store_;
};

}  // namespace wardlet::store
