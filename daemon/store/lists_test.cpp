/*
 * Checks the store's list and category operations by calling them on the fixture's store and
 * reading the result back through Lists, UserLists and CategoryStates. Tests drive the public
 * calls where they can, and use raw SQL for rows of a category without a scope row, for a client
 * row that belongs to no category, and for a trigger that makes an insert fail. Times come from
 * the fixture's clock, which moves when a test advances it, so timestamps are compared exactly.
 * Many checks compare whole rows or states, so a change to an unrelated column fails them too.
 */
#include "store/lists.hpp"

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"

namespace wardlet::store {
namespace {

using Strings = std::vector<std::string>;

class ListsTest : public StoreFixture {
  protected:
    // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. A
    // failed read is recorded and gives an empty vector. The error text is evaluated just when the
    // check fails, so a good result is never asked for its error.
    std::vector<List> lists() {
        auto l = store_->Lists();
        EXPECT_TRUE(l.has_value()) << l.error().message();
        return l ? *l : std::vector<List>{};
    }

    // "url enabled category error" of every source, by id.
    Strings rows() {
        // Empty fields keep their separators: an enabled user list without an error ends in "on"
        // and two spaces, and a category list without an error ends in one space after the
        // category.
        Strings out;
        for (const auto& l : lists())
            out.push_back(l.URL + " " + (l.Enabled ? "on" : "off") + " " + l.Category + " " +
                          l.Error);
        return out;
    }

    const List* byURL(const std::vector<List>& ls, std::string_view url) {
        for (const auto& l : ls)
            if (l.URL == url) return &l;
        return nullptr;
    }

    CategoryStateMap states() {
        auto s = store_->CategoryStates();
        EXPECT_TRUE(s.has_value()) << s.error().message();
        return s ? *s : CategoryStateMap{};
    }

    // A failed ASSERT here returns from this helper alone; the calling test is marked failed but
    // goes on.
    void setCategory(std::string_view id, const Strings& feeds, bool enabled, bool global,
                     const Strings& clients = {}) {
        auto st = store_->SetCategory(id, feeds, enabled, global, clients);
        ASSERT_TRUE(st.has_value()) << st.error().message();
    }
};

TEST_F(ListsTest, AddListAddsEnabledUserListsOnceAndNeverTakesOverACategoryList) {
    setCategory("ads", {"https://c.example/ads.txt"}, false, true);
    ASSERT_TRUE(store_->AddList("https://u.example/a.txt").has_value());
    // The surrounding spaces are trimmed, so this is the same URL again and adds no second row.
    ASSERT_TRUE(store_->AddList("  https://u.example/a.txt ").has_value());
    // Adding a URL that a category owns succeeds, yet the row stays off and stays with "ads".
    ASSERT_TRUE(store_->AddList("https://c.example/ads.txt").has_value());
    EXPECT_EQ(rows(),
              (Strings{"https://c.example/ads.txt off ads ", "https://u.example/a.txt on  "}));

    auto user = store_->UserLists();
    ASSERT_TRUE(user.has_value());
    ASSERT_EQ(user->size(), 1u);
    EXPECT_EQ((*user)[0].URL, "https://u.example/a.txt");

    EXPECT_FALSE(store_->AddList("   ").has_value());
}

TEST_F(ListsTest, OperationsOnAMissingIdSucceedAndChangeNothing) {
    ASSERT_TRUE(store_->AddList("https://u.example/a.txt").has_value());
    const auto before = lists();
    // The table holds one row, so an id 100 above it matches nothing.
    const std::int64_t missing = before[0].ID + 100;
    struct Case {
        const char* name;
        std::function<Status()> op;
    };
    const Case cases[] = {
        {"SetListEnabled", [&] { return store_->SetListEnabled(missing, false); }},
        {"DeleteList", [&] { return store_->DeleteList(missing); }},
        {"UpdateListResultWithMeta",
         [&] { return store_->UpdateListResultWithMeta(missing, 5, "e", "m", "boom"); }},
        {"SeedListCount", [&] { return store_->SeedListCount(missing, 5); }},
        {"TouchListUpdated", [&] { return store_->TouchListUpdated(missing); }},
    };
    for (const auto& c : cases) {
        auto st = c.op();
        EXPECT_TRUE(st.has_value()) << c.name << ": " << st.error().message();
        // Each case is compared with the same first snapshot, whole rows included, so a stray
        // change to a count, error or time shows up under the name of the case that made it.
        EXPECT_EQ(lists(), before) << c.name;
    }
}

TEST_F(ListsTest, RefreshResultsSetTheirColumnsWithTheClock) {
    ASSERT_TRUE(store_->AddList("https://u.example/a.txt").has_value());
    const auto id = lists()[0].ID;
    const std::int64_t t0 = kStart;

    // An error does not keep the other values out: count, validators and error are stored
    // together, and Updated takes the clock's time.
    ASSERT_TRUE(store_->UpdateListResultWithMeta(id, 42, "\"v1\"", "Tue, 01 Jan 2030", "timeout")
                    .has_value());
    auto l = lists()[0];
    EXPECT_EQ(l.Count, 42);
    EXPECT_EQ(l.Updated, t0);
    EXPECT_EQ(l.Error, "timeout");
    EXPECT_EQ(l.ETag, "\"v1\"");
    EXPECT_EQ(l.LastModified, "Tue, 01 Jan 2030");

    clock_.Advance(std::chrono::seconds(10));
    // Seeding replaces the count and clears the error but leaves Updated at t0, although the clock
    // is now at t0 + 10.
    ASSERT_TRUE(store_->SeedListCount(id, 7).has_value());
    l = lists()[0];
    EXPECT_EQ(l.Count, 7);
    EXPECT_EQ(l.Updated, t0);  // left as it was
    EXPECT_EQ(l.Error, "");

    // Puts an error back so that the touch below has one to clear.
    ASSERT_TRUE(store_->UpdateListResultWithMeta(id, 7, "\"v1\"", "", "boom").has_value());
    clock_.Advance(std::chrono::seconds(10));
    ASSERT_TRUE(store_->TouchListUpdated(id).has_value());
    l = lists()[0];
    // Two advances of 10 seconds lie between the first result and this touch.
    EXPECT_EQ(l.Updated, t0 + 20);
    EXPECT_EQ(l.Error, "");
    EXPECT_EQ(l.ETag, "\"v1\"");

    ASSERT_TRUE(store_->SetListEnabled(id, false).has_value());
    EXPECT_FALSE(lists()[0].Enabled);
    ASSERT_TRUE(store_->DeleteList(id).has_value());
    EXPECT_TRUE(lists().empty());
}

TEST_F(ListsTest, SetCategoryDisablesAndReenablesItsListsAndClearsTheirErrors) {
    const Strings feeds{"https://c.example/1.txt", "https://c.example/2.txt"};
    setCategory("ads", feeds, true, true);
    auto ls = lists();
    setCategory("ads", feeds, false, true);
    EXPECT_EQ(rows(),
              (Strings{"https://c.example/1.txt off ads ", "https://c.example/2.txt off ads "}));

    // Gives the disabled list an error and download metadata, so that enabling it again must drop
    // the first and keep the second.
    ASSERT_TRUE(store_->UpdateListResultWithMeta(ls[0].ID, 10, "tag", "mod", "failed").has_value());

    setCategory("ads", feeds, true, true);
    EXPECT_EQ(rows(),
              (Strings{"https://c.example/1.txt on ads ", "https://c.example/2.txt on ads "}));
    // The download metadata survives the re-alignment.
    auto l = lists()[0];
    // The same id shows that the row was updated in place, not deleted and inserted anew.
    EXPECT_EQ(l.ID, ls[0].ID);
    EXPECT_EQ(l.Count, 10);
    EXPECT_EQ(l.ETag, "tag");
    EXPECT_EQ(l.LastModified, "mod");
}

TEST_F(ListsTest, SetCategoryStoresClientScope) {
    struct Case {
        const char* name;
        bool global;
        Strings clients;
        Strings want;
    };
    const Case cases[] = {
        {"trimmed, blank and duplicate ids give one row", false, {" c1 ", "c1", "", "  "}, {"c1"}},
        {"ids come back ascending", false, {"c2", "c1"}, {"c1", "c2"}},
        {"global drops the rows and ignores the ids", true, {"c1", "c2"}, {}},
    };
    for (const auto& c : cases) {
        // Each case starts from a stored client "old", which no expected result contains, so the
        // second call must replace the rows and not add to them.
        setCategory("kids", {}, true, false, {"old"});
        setCategory("kids", {}, true, c.global, c.clients);
        auto s = states();
        // Checked first because operator[] on the map would insert a default state for a missing
        // key.
        ASSERT_TRUE(s.contains("kids")) << c.name;
        EXPECT_EQ(s["kids"].Global, c.global) << c.name;
        EXPECT_EQ(s["kids"].Clients, c.want) << c.name;
    }
}

TEST_F(ListsTest, FeedOwnedByAUserListOrAnotherCategoryKeepsItsOwner) {
    ASSERT_TRUE(store_->AddList("https://shared.example/u.txt").has_value());
    auto user = lists()[0];
    ASSERT_TRUE(store_->SetListEnabled(user.ID, false).has_value());
    // The user list gets a count of 500 and an error, which would show up in the state of "ads" if
    // the category took the list over.
    ASSERT_TRUE(store_->UpdateListResultWithMeta(user.ID, 500, "", "", "user error").has_value());
    setCategory("other", {"https://shared.example/o.txt"}, false, true);

    setCategory(
        "ads",
        {"https://shared.example/u.txt", "https://shared.example/o.txt", "https://c.example/a.txt"},
        true, true);
    EXPECT_EQ(rows(), (Strings{"https://shared.example/u.txt off  user error",
                               "https://shared.example/o.txt off other ",
                               "https://c.example/a.txt on ads "}));
    auto s = states();
    EXPECT_EQ(s["ads"].Count, 0);
    EXPECT_EQ(s["ads"].Error, "");
    // Of the three feeds given, just a.txt became a list of "ads".
    EXPECT_EQ(s["ads"].ListIDs.size(), 1u);
}

TEST_F(ListsTest, SyncCategoryFeedsAlignsOnlyConfiguredCategories) {
    setCategory("ads", {"https://c.example/1.txt", "https://c.example/2.txt"}, false, true);

    // A feed dropped by the catalog loses its list; the new one comes in with
    // the category's flag.
    ASSERT_TRUE(store_
                    ->SyncCategoryFeeds(
                        "ads", Strings{"https://c.example/2.txt", "https://c.example/3.txt"})
                    .has_value());
    EXPECT_EQ(rows(),
              (Strings{"https://c.example/2.txt off ads ", "https://c.example/3.txt off ads "}));

    // For a configured category an empty feed list is a valid catalog and removes its remaining
    // lists.
    ASSERT_TRUE(store_->SyncCategoryFeeds("ads", Strings{}).has_value());
    EXPECT_TRUE(lists().empty());

    ASSERT_TRUE(store_->SyncCategoryFeeds("never", Strings{"https://c.example/n.txt"}).has_value());
    EXPECT_TRUE(lists().empty());
    EXPECT_FALSE(states().contains("never"));

    // Lists of a category without a scope row are left alone.
    exec("INSERT INTO lists(url, category) VALUES('https://old.example/x.txt', 'legacy')");
    // The same empty feed list that emptied "ads" deletes nothing here, as "legacy" has no scope
    // row.
    ASSERT_TRUE(store_->SyncCategoryFeeds("legacy", Strings{}).has_value());
    EXPECT_EQ(rows(), (Strings{"https://old.example/x.txt on legacy "}));
}

TEST_F(ListsTest, CategoryStatesMergeScopesClientsAndLists) {
    setCategory("ads", {}, true, false, {"c2", "c1"});
    exec(R"sql(
INSERT INTO lists(id, url, enabled, count, updated, error, category) VALUES
  (1, 'https://c.example/1', 1, 100, 10, '', 'ads'),
  (2, 'https://c.example/2', 1, 50, 20, 'second failed', 'ads'),
  (3, 'https://c.example/3', 0, 70, 30, 'disabled failed', 'ads'),
  (4, 'https://c.example/4', 1, 5, 40, 'third failed', 'ads'),
  (5, 'https://old.example/5', 0, 9, 50, 'x', 'legacy'),
  (6, 'https://u.example/6', 1, 1000, 60, 'user', '');
INSERT INTO category_clients(category, client_id) VALUES('nobody', 'c9');
)sql");
    auto s = states();
    // Neither the user list nor the client row of "nobody" makes a category state; a scope row or
    // a list does.
    ASSERT_EQ(s.size(), 2u);
    // Count is 100 + 50 + 5, without the 70 of disabled list 3. List 1 has no error, so the error
    // comes from list 2, the next enabled one.
    EXPECT_EQ(s["ads"], (CategoryState{.ID = "ads",
                                       .Enabled = true,
                                       .Global = false,
                                       .Clients = {"c1", "c2"},
                                       .Count = 155,
                                       .Updated = 40,
                                       .Error = "second failed",
                                       .ListIDs = {1, 2, 4}}));
    // With no scope row the defaults hold: disabled and global. Its one list is disabled, so its
    // count of 9 and its error stay out, while its time of 50 still counts.
    EXPECT_EQ(s["legacy"],
              (CategoryState{.ID = "legacy", .Enabled = false, .Global = true, .Updated = 50}));
    EXPECT_EQ(
        base::dumpJson(toJson(s)),
        R"({"ads":{"id":"ads","enabled":true,"global":false,"clients":["c1","c2"],"count":155,)"
        R"("updated":40,"error":"second failed"},"legacy":{"id":"legacy","enabled":false,)"
        R"("global":true,"clients":[],"count":0,"updated":50,"error":""}})");
}

TEST_F(ListsTest, JsonLeavesOutEmptyCategoryAndDownloadMetadata) {
    List user{.ID = 3,
              .URL = "https://u.example/a",
              .Enabled = true,
              .Count = 4,
              .Updated = 5,
              .ETag = "tag",
              .LastModified = "mod"};
    List cat = user;
    cat.Category = "ads";
    EXPECT_EQ(
        base::dumpJson(toJson(std::vector<List>{user, cat})),
        R"([{"id":3,"url":"https://u.example/a","enabled":true,"count":4,"updated":5,"error":""},)"
        R"({"id":3,"url":"https://u.example/a","enabled":true,"count":4,"updated":5,"error":"",)"
        R"("category":"ads"}])");
    EXPECT_EQ(base::dumpJson(toJson(std::vector<List>{})), "[]");
}

TEST_F(ListsTest, SetCategoryIsAllOrNothing) {
    setCategory("ads", {"https://c.example/keep.txt"}, true, false, {"c1"});
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON lists WHEN NEW.url='https://c.example/bad.txt' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto before = states();
    auto beforeLists = lists();

    // The call would also disable the category, make it global, drop client "c1" and delete
    // keep.txt. The refused feed comes after a good one, so work done before the failure has to be
    // undone as well.
    auto st = store_->SetCategory("ads",
                                  Strings{"https://c.example/new.txt", "https://c.example/bad.txt"},
                                  false, true, Strings{});
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().message().find("refused"), std::string::npos) << st.error().message();
    EXPECT_EQ(states(), before);
    EXPECT_EQ(lists(), beforeLists);

    // "ads" has a scope row, so the sync does reach the refused insert; keep.txt, which is not
    // among the feeds, must survive the failure.
    st = store_->SyncCategoryFeeds("ads", Strings{"https://c.example/bad.txt"});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(lists(), beforeLists);
}

}  // namespace
}  // namespace wardlet::store
