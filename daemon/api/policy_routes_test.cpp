// Policy switches that the store cannot keep are refused, not answered as done.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/api_fixture.hpp"

namespace wardlet::api {
namespace {

using ::testing::HasSubstr;
using testing::ApiFixture;

// Every write of a setting fails the way a full disk makes it fail.
void refuseSettingWrites(store::Store& s) {
    auto st = s.WithWriter([](store::sqlite::Db& db) -> Status {
        // A trigger covers one kind of write, and the routes both set and delete settings, so all
        // three kinds are needed.
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            // ABORT undoes the statement and hands the text to the caller as the error, which is
            // how it ends up in the answer's body.
            auto sql = std::string("CREATE TRIGGER refuse_") + event + " BEFORE " + event +
                       " ON settings BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END";
            if (auto r = db.Exec(sql); !r) return r;
        }
        return {};
    });
    // A failed ASSERT leaves this helper alone; the calling test would go on.
    ASSERT_TRUE(st) << st.error().message();
}

TEST(APIPolicy, AWriteTheStoreRefusesAnswers500AndChangesNothing) {
    struct Row {
        const char* name;
        const char* method;
        const char* target;
        const char* body;
    };
    const Row rows[] = {
        {"blocking off", "PUT", "/api/blocking", R"({"enabled":false})"},
        {"a timed pause", "PUT", "/api/blocking", R"({"enabled":false,"seconds":300})"},
        {"blocking on", "PUT", "/api/blocking", R"({"enabled":true})"},
        {"remote forwarding on", "POST", "/api/network", R"({"remote_dns":"192.0.2.53"})"},
        {"remote forwarding off", "POST", "/api/network", R"({"remote_dns":""})"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ApiFixture f;
        // Has to come before the triggers, which would refuse it. The stored row is also what
        // makes the delete fail: a row trigger does not fire when there is no row to delete.
        ASSERT_TRUE(f.Store().SetSetting("remote_dns", "192.0.2.1:53"));
        refuseSettingWrites(f.Store());
        auto got = f.Admin(r.method, r.target, r.body);
        EXPECT_EQ(got.status, 500);
        EXPECT_THAT(got.body, HasSubstr("database or disk is full"));
        EXPECT_TRUE(f.matcher.Enabled());
        // No end time means that the timed pause was not started before the store refused.
        EXPECT_EQ(f.matcher.Until(), blocklist::TimePoint{});
        EXPECT_EQ(f.Store().Setting("remote_dns"), "192.0.2.1:53");
        // Reads as empty because no write of this setting got through, not even one of "on".
        EXPECT_EQ(f.Store().Setting("blocking"), "");
    }
}

}  // namespace
}  // namespace wardlet::api
