/*
 * Runs the list manager end to end: a fake HTTP server serves lists, a refresh loads them into the
 * gravity database, and the matcher answers from the result. The fixture joins real databases
 * through both adapters, while the last test puts a fake policy store in front of a real gravity
 * database. Time comes from a fake clock, so list timestamps change only when a test advances it.
 */
#include "wardletd/store_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.hpp"
#include "blocklist/manager.hpp"
#include "blocklist/testing/fake_policy_store.hpp"
#include "testing/fake_download_server.hpp"
#include "testing/temp_dir.hpp"
#include "wardletd/store_gravity.hpp"

namespace wardlet::wardletd {
namespace {

using blocklist::List;
using blocklist::Manager;
using blocklist::Matcher;

// The manager on the real main database and the real gravity database.
class StorePolicyTest : public ::testing::Test {
protected:
    // The order matters: the adapters need open databases, the matcher takes the gravity adapter's
    // pointer, and the manager's config dereferences all three.
    void SetUp() override {
        auto s = store::Store::Open(dir.path() / "data", clock);
        ASSERT_TRUE(s.has_value()) << s.error().message();
        db = std::move(*s);
        // The seeded default list would go to the network.
        auto seeded = db->Lists();
        ASSERT_TRUE(seeded.has_value());
        for (const auto& l : *seeded) ASSERT_TRUE(db->DeleteList(l.ID).has_value());
        auto g = store::OpenGravity(dir.path() / "data", clock);
        ASSERT_TRUE(g.has_value()) << g.error().message();
        gdb = std::move(*g);
        gravity = std::make_unique<StoreGravity>(*gdb);
        policy = std::make_unique<StorePolicy>(*db);
        matcher = std::make_unique<Matcher>(gravity.get(), clock);
        mgr = std::make_unique<Manager>(
            Manager::Config{*policy, *gravity, *matcher, dir / "lists", nullptr, "", &clock});
    }

    // Expects exactly one list. An empty table yields a default List, so the failure is reported
    // without calling front() on an empty vector.
    List only() {
        auto lists = db->Lists();
        EXPECT_TRUE(lists.has_value());
        EXPECT_EQ(lists->size(), 1u);
        return lists->empty() ? List{} : lists->front();
    }

    // Members are destroyed in reverse order: the manager goes before what it refers to, the
    // databases after their adapters, and the directory last.
    testing::TempDir dir;
    testing::FakeDownloadServer server;
    base::FakeClock clock;
    std::unique_ptr<store::Store> db;
    std::unique_ptr<store::Gravity> gdb;
    std::unique_ptr<StoreGravity> gravity;
    std::unique_ptr<StorePolicy> policy;
    std::unique_ptr<Matcher> matcher;
    std::unique_ptr<Manager> mgr;
};

TEST_F(StorePolicyTest, RebuildFromAServedListWithRulesAndClients) {
    // One entry in each accepted form: a hosts line, an adblock-style rule and a bare domain,
    // which makes the count of 3 below.
    server.route("/ads.txt", {.body = "0.0.0.0 ads.example.net\n||tracker.example.org^\nplain.example.com\n",
                              .headers = {{"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}},
                              .etag = "\"v1\""});
    ASSERT_TRUE(db->AddList(server.url("/ads.txt")).has_value());
    auto client = db->ClientForIP("10.0.0.7");
    ASSERT_TRUE(client.has_value()) << client.error().message();
    // With no clients given, this rule holds for everyone, while the next one binds only the
    // client behind 10.0.0.7.
    ASSERT_TRUE(db->UpsertRule("plain.example.com", "allow", true, {}).has_value());
    std::vector<std::string> who{*client};
    ASSERT_TRUE(db->UpsertRule("kids.example", "deny", false, who).has_value());

    ASSERT_TRUE(mgr->Refresh({}, true));
    List l = only();
    EXPECT_EQ(l.Count, 3);
    EXPECT_EQ(l.Error, "");
    EXPECT_EQ(l.ETag, "\"v1\"");
    EXPECT_EQ(l.LastModified, "Mon, 01 Jan 2024 00:00:00 GMT");
    EXPECT_EQ(l.Updated, std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count());
    // Still 3 although plain.example.com is allowed: the allow rule wins at lookup and takes
    // nothing out of the loaded list.
    EXPECT_EQ(*gdb->Loaded(), (std::map<std::int64_t, std::int64_t>{{l.ID, 3}}));

    struct Row {
        const char* name;
        const char* client;
        bool blocked;
    } rows[] = {
        {"ads.example.net", "10.0.0.1", true},
        {"www.tracker.example.org", "10.0.0.1", true},
        {"plain.example.com", "10.0.0.1", false},  // the global allow rule
        {"kids.example", "10.0.0.7", true},        // the client's own deny rule
        {"kids.example", "10.0.0.1", false},
        {"other.example", "10.0.0.7", false},
    };
    for (const Row& r : rows) EXPECT_EQ(matcher->Check(r.name, r.client), r.blocked) << r.name << " " << r.client;
    EXPECT_EQ(matcher->ClientOf("10.0.0.7"), *client);

    // The next forced refresh asks conditionally, gets 304 and only touches
    // the list's time.
    clock.Advance(std::chrono::hours(1));
    ASSERT_TRUE(mgr->Refresh({}, true));
    auto reqs = server.requestsFor("/ads.txt");
    // Must stop the test on a mismatch, because reqs[1] is read next.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].headers["if-none-match"], "\"v1\"");
    List after = only();
    // A 304 carries no list to count, so the earlier count has to survive.
    EXPECT_EQ(after.Count, 3);
    EXPECT_GT(after.Updated, l.Updated);

    // A disabled list leaves gravity at the next refresh.
    ASSERT_TRUE(db->SetListEnabled(l.ID, false).has_value());
    ASSERT_TRUE(mgr->Refresh({}, false));
    EXPECT_TRUE(gdb->Loaded()->empty());
    EXPECT_FALSE(matcher->Check("ads.example.net", "10.0.0.1"));
}

// Needs no main database: the list is a plain row in the fake store, with the fixed ID 3 that
// gravity then reports.
TEST(StoreGravity, RebuildIntoTheDatabase) {
    testing::TempDir dir;
    testing::FakeDownloadServer server;
    server.route("/a.txt", {.body = "0.0.0.0 d0.example.net\n0.0.0.0 d1.example.net\n0.0.0.0 d2.example.net\n"
                                    "0.0.0.0 d3.example.net\n0.0.0.0 d4.example.net\n"});
    auto db = store::OpenGravity(dir.path());
    ASSERT_TRUE(db) << db.error().message();
    StoreGravity gravity(**db);
    base::FakeClock clock;
    blocklist::FakePolicyStore st(clock);
    List l;
    l.ID = 3;
    l.URL = server.url("/a.txt");
    l.Enabled = true;
    st.lists.push_back(l);
    Matcher matcher(&gravity);
    Manager mgr({st, gravity, matcher, dir / "lists", nullptr, "", &clock});
    ASSERT_TRUE(mgr.Refresh({}, false));
    EXPECT_EQ(gravity.Loaded()->at(3), 5);
    // The name matches through its parent d4, the last one served; d5 was never in the list.
    EXPECT_TRUE(matcher.Check("x.d4.example.net", ""));
    EXPECT_FALSE(matcher.Check("d5.example.net", ""));
    // Changes the fake's own row, since push_back copied l.
    st.lists[0].Enabled = false;
    ASSERT_TRUE(mgr.Refresh({}, false));
    EXPECT_TRUE(gravity.Loaded()->empty());
    EXPECT_FALSE(matcher.Check("d4.example.net", ""));
}

}  // namespace
}  // namespace wardlet::wardletd
