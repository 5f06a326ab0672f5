/*
 * Drives a Manager through refreshes with in-memory stores, a local fake download server and a
 * real Matcher, then checks what each step left behind. A test puts lists and rules into the
 * store, calls Refresh, and reads the outcome from gravity, the list's record in the store, the
 * cached copy on disk and the matcher's answers. The fixture's parts are shared, so tests that
 * need another HTTP client or a catalog build a second Manager over the same store, gravity and
 * matcher. The fake clock moves when a test advances it.
 */
#include "blocklist/manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/strings.hpp"
#include "blocklist/embedded.hpp"
#include "blocklist/testing/fake_gravity_store.hpp"
#include "blocklist/testing/fake_policy_store.hpp"
#include "testing/fake_download_server.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::blocklist {
namespace {

// The in-memory store with failures to order and a slow rule read, so that
// overlapping refreshes would show.
class FakeStore : public FakePolicyStore {
public:
    using FakePolicyStore::FakePolicyStore;

    // Plain bools: set them between refreshes, not while another thread is inside one.
    bool failRules = false, failIPs = false;
    std::atomic<int> inRules{0}, maxInRules{0};

    Result<std::vector<Rule>> Rules() override {
        // Two overlapping callers would count 1 and 2, and maxInRules would keep the 2.
        int n = ++inRules;
        maxInRules = std::max(maxInRules.load(), n);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Lowered before the failure return, so an ordered failure does not leave the count
        // raised.
        --inRules;
        if (failRules) return fail("rules: disk I/O error");
        return FakePolicyStore::Rules();
    }
    Result<std::unordered_map<std::string, std::string>> ClientIPs() override {
        if (failIPs) return fail("clients: locked");
        return FakePolicyStore::ClientIPs();
    }
};

// Downloads that never reach anything: the machine without network.
class NoNetwork : public net::HttpClient {
public:
    // The attempt is counted before it fails and the sink gets no bytes. Tests rely on the message
    // beginning with "Get ".
    Result<net::HttpHead> Get(const net::HttpGet& req, const net::BodySink&) override {
        ++calls;
        return fail("Get " + base::quote(req.url) + ": dial tcp: network is unreachable");
    }
    int calls = 0;
};

// Names are distinct, so a list of n lines loads as n domains: listBody(2, "a") holds
// a0.example.net and a1.example.net. Different prefixes keep two lists disjoint, so their sizes
// add up in the matcher.
std::string listBody(int n, const std::string& prefix = "d") {
    std::string s;
    for (int i = 0; i < n; ++i) s += "0.0.0.0 " + prefix + std::to_string(i) + ".example.net\n";
    return s;
}

void writeFile(const std::filesystem::path& p, const std::string& body) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // a refresh reads them.
    std::ofstream(p) << body;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ManagerTest : public ::testing::Test {
protected:
    ManagerTest()
        : store(clock),
          matcher(&gravity, clock),
          mgr({store, gravity, matcher, dir / "lists", nullptr, "", &clock}) {
        mgr.OnRefresh = [this] { ++refreshes; };
    }

    // Returns a copy; to change the list afterwards, go through store.list(id), which is what the
    // manager sees.
    List addList(std::int64_t id, std::string url, std::string category = "") {
        List l;
        l.ID = id;
        l.URL = std::move(url);
        l.Enabled = true;
        l.Category = std::move(category);
        store.lists.push_back(l);
        return l;
    }
    // Gives -1 for a list that gravity does not hold, which keeps "absent" apart from any real
    // count.
    std::int64_t loaded(std::int64_t id) {
        auto m = gravity.Loaded();
        return m->contains(id) ? m->at(id) : -1;
    }

    testing::TempDir dir;
    testing::FakeDownloadServer server;
    // Declaration order matters: the store and matcher are constructed from the clock, and the
    // matcher keeps a pointer to gravity, so those come first and are destroyed after the manager.
    base::FakeClock clock;
    FakeStore store;
    FakeGravityStore gravity;
    Matcher matcher;
    Manager mgr;
    int refreshes = 0;
};

TEST_F(ManagerTest, FirstStartWithoutNetworkServesEmbeddedList) {
    NoNetwork offline;
    // Declared after the client it points to, so the client outlives it.
    Manager m({store, gravity, matcher, dir / "lists", &offline, "", &clock});
    addList(1, std::string(DefaultListURL));
    // The expected count comes from parsing the embedded list itself, so changing that list does
    // not break the test.
    auto embedded = ParseEmbeddedDefaultList();
    ASSERT_TRUE(embedded);
    auto n = static_cast<std::int64_t>(embedded->size());

    ASSERT_TRUE(m.Refresh({}, false));
    EXPECT_EQ(offline.calls, 0);
    EXPECT_EQ(loaded(1), n);
    EXPECT_EQ(store.list(1).Count, n);
    EXPECT_EQ(store.list(1).Updated, 0);  // still due for a download
    EXPECT_EQ(store.list(1).Error, "");
    EXPECT_TRUE(matcher.Check("doubleclick.net", "10.0.0.1"));
    // Size adds exact block rules, run-time blocks and the gravity size; with no rules here, only
    // the list's n remains.
    EXPECT_EQ(matcher.Size(), n);

    // The forced refresh tries the network, fails, and serves the embedded
    // list again, saying so.
    ASSERT_TRUE(m.Refresh({}, true));
    EXPECT_EQ(offline.calls, 1);
    EXPECT_EQ(loaded(1), n);
    EXPECT_EQ(store.list(1).Count, n);
    // A failed attempt is stamped too, so the list stops looking as if it had never been tried.
    EXPECT_NE(store.list(1).Updated, 0);
    EXPECT_TRUE(store.list(1).Error.ends_with(" (using embedded default list)")) << store.list(1).Error;
    EXPECT_TRUE(store.list(1).Error.starts_with("Get ")) << store.list(1).Error;
}

TEST_F(ManagerTest, ConditionalDownloadAnd304) {
    server.route("/l.txt", {.body = listBody(3), .headers = {{"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}},
                            .etag = "\"v1\""});
    addList(1, server.url("/l.txt"));
    store.list(1).ETag = "\"stale\"";  // count 0: never sent

    ASSERT_TRUE(mgr.Refresh({}, true));
    auto reqs = server.requestsFor("/l.txt");
    ASSERT_EQ(reqs.size(), 1u);
    // Nothing is loaded yet, so a 304 to a conditional request would leave the list without
    // contents.
    EXPECT_FALSE(reqs[0].headers.contains("if-none-match"));
    EXPECT_EQ(loaded(1), 3);
    EXPECT_EQ(store.list(1).ETag, "\"v1\"");
    EXPECT_EQ(store.list(1).LastModified, "Mon, 01 Jan 2024 00:00:00 GMT");
    EXPECT_EQ(readFile(dir / "lists" / "1.txt"), listBody(3));
    EXPECT_FALSE(std::filesystem::exists(dir / "lists" / "1.txt.tmp"));
    EXPECT_EQ(refreshes, 1);

    // The clock stands still otherwise, and the later check needs Updated to be strictly greater.
    clock.Advance(std::chrono::hours(1));
    auto before = store.list(1).Updated;
    ASSERT_TRUE(mgr.Refresh({}, true));
    reqs = server.requestsFor("/l.txt");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].headers["if-none-match"], "\"v1\"");
    EXPECT_EQ(reqs[1].headers["if-modified-since"], "Mon, 01 Jan 2024 00:00:00 GMT");
    // The 304 is recorded as a touch; the three domains stay loaded as they were.
    EXPECT_EQ(store.touches, 1);
    EXPECT_GT(store.list(1).Updated, before);
    EXPECT_EQ(loaded(1), 3);

    // A non-forced refresh of a loaded list downloads nothing.
    ASSERT_TRUE(mgr.Refresh({}, false));
    EXPECT_EQ(server.requestsFor("/l.txt").size(), 2u);
}

TEST_F(ManagerTest, NotModifiedForListMissingFromGravity) {
    server.route("/l.txt", {.body = listBody(3), .etag = "\"v1\""});
    addList(1, server.url("/l.txt"));
    // A non-zero count with a matching ETag makes the request conditional, so the server answers
    // 304 although gravity holds nothing for the list.
    store.list(1).Count = 5;
    store.list(1).ETag = "\"v1\"";
    ASSERT_TRUE(mgr.Refresh({}, true));
    EXPECT_EQ(loaded(1), -1);
    // Falls from 5 to 0 to agree with gravity. With a count of 0 the ETag is withheld, so the next
    // download asks for the full body.
    EXPECT_EQ(store.list(1).Count, 0);
    EXPECT_EQ(store.list(1).Error, "");
}

TEST_F(ManagerTest, MirrorAfterPrimaryFailure) {
    // The same URL must stand in the catalog feed and in the list, since that is how the list
    // finds its mirrors.
    const std::string primary = server.url("/primary.txt");
    server.route("/primary.txt", {.status = 500, .body = "oops"});
    server.route("/mirror.txt", {.body = listBody(4, "m")});
    server.route("/catalog.json",
                 {.body = R"([{"id":"malware","name":"M","feeds":[{"url":")" + primary +
                          R"(","mirrors":[")" + server.url("/mirror.txt") + R"("]}]}])"});
    Manager m({store, gravity, matcher, dir / "lists", nullptr, server.url("/catalog.json"), &clock});
    // Has to come before the refresh: the mirrors are known from the catalog, and the store
    // receives just the primary URL.
    m.SyncCatalog({});
    ASSERT_EQ(store.synced.size(), 1u);
    EXPECT_EQ(store.synced[0].second, std::vector<std::string>{primary});

    addList(7, primary, "malware");
    ASSERT_TRUE(m.Refresh({}, true));
    EXPECT_EQ(loaded(7), 4);
    // Success from a mirror leaves no trace of the primary's HTTP 500.
    EXPECT_EQ(store.list(7).Error, "");
    EXPECT_TRUE(matcher.Check("m2.example.net", ""));
    // Mirrors are asked without conditions.
    EXPECT_FALSE(server.requestsFor("/mirror.txt")[0].headers.contains("if-none-match"));
}

TEST_F(ManagerTest, AllFailingWithAndWithoutCachedCopy) {
    server.route("/a.txt", {.status = 500});
    server.route("/b.txt", {.status = 503});
    addList(1, server.url("/a.txt"));
    addList(2, server.url("/b.txt"));
    // List 1 has a file but nothing in gravity; list 2 is the reverse. The two fallbacks are thus
    // tested apart.
    writeFile(dir / "lists" / "1.txt", listBody(2));

    // List 2 was loaded earlier; a failure keeps its contents.
    DomainSet old;
    old.insert("old.example.net");
    ASSERT_TRUE(gravity.Replace(2, std::move(old)));

    ASSERT_TRUE(mgr.Refresh({}, true));
    EXPECT_EQ(loaded(1), 2);
    EXPECT_EQ(store.list(1).Error, "HTTP 500 (using cached copy)");
    EXPECT_EQ(store.list(1).Count, 2);
    EXPECT_EQ(loaded(2), 1);
    EXPECT_EQ(store.list(2).Error, "HTTP 503");
    EXPECT_EQ(store.list(2).Count, 1);
    EXPECT_TRUE(matcher.Check("old.example.net", ""));
}

TEST_F(ManagerTest, OversizeAndEmptyLists) {
    // Long lines that hold no name keep the parse cheap.
    server.route("/huge.txt", {.fillBytes = Manager::kMaxListBytes + 1,
                               .fillPattern = std::string(65535, 'x') + "\n"});
    // The body is not empty, but neither the comment nor the loopback entry yields a domain.
    server.route("/empty.txt", {.body = "# nothing here\n127.0.0.1 localhost\n"});
    addList(1, server.url("/huge.txt"));
    addList(2, server.url("/empty.txt"));
    writeFile(dir / "lists" / "1.txt", listBody(2));

    ASSERT_TRUE(mgr.Refresh({}, true));
    EXPECT_EQ(store.list(1).Error, "list exceeds 100 MiB safety limit (using cached copy)");
    EXPECT_EQ(readFile(dir / "lists" / "1.txt"), listBody(2));  // untouched
    EXPECT_FALSE(std::filesystem::exists(dir / "lists" / "1.txt.tmp"));
    EXPECT_EQ(store.list(2).Error, "no domains found in list");
    // A download without names is not kept, or later refreshes would pick it up as the cached
    // copy.
    EXPECT_FALSE(std::filesystem::exists(dir / "lists" / "2.txt"));
    EXPECT_EQ(loaded(2), -1);
}

TEST_F(ManagerTest, CachedCopyWithoutForce) {
    // No route exists for this URL, so the names can come from nowhere but the file.
    addList(1, server.url("/never.txt"));
    writeFile(dir / "lists" / "1.txt", listBody(3));
    ASSERT_TRUE(mgr.Refresh({}, false));
    EXPECT_EQ(loaded(1), 3);
    EXPECT_TRUE(server.requests().empty());

    // A copy without names records 0 and stays out of the lists.
    addList(2, server.url("/never2.txt"));
    writeFile(dir / "lists" / "2.txt", "# empty\n");
    ASSERT_TRUE(mgr.Refresh({}, false));
    EXPECT_EQ(loaded(2), -1);
    EXPECT_EQ(store.list(2).Count, 0);
    EXPECT_EQ(store.list(2).Error, "");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ManagerTest, DisabledAndDeletedListsLeave) {
    server.route("/a.txt", {.body = listBody(2, "a")});
    server.route("/b.txt", {.body = listBody(2, "b")});
    addList(1, server.url("/a.txt"));
    addList(2, server.url("/b.txt"));
    // Not forced, yet both lists are downloaded, because neither gravity nor the disk has them.
    ASSERT_TRUE(mgr.Refresh({}, false));
    EXPECT_EQ(matcher.Size(), 4);
    // List 1 stays in the store switched off, while index 1, which is list 2, is removed
    // altogether.
    store.list(1).Enabled = false;
    store.lists.erase(store.lists.begin() + 1);
    ASSERT_TRUE(mgr.Refresh({}, false));
    EXPECT_EQ(loaded(1), -1);
    EXPECT_EQ(loaded(2), -1);
    EXPECT_EQ(matcher.Size(), 0);
    EXPECT_FALSE(matcher.Check("a0.example.net", ""));
}

TEST_F(ManagerTest, CompileScopesAndRules) {
    for (auto [id, cat] : {std::pair{1, ""}, std::pair{2, "social"}, std::pair{3, "adult"},
                           std::pair{4, "orphan"}}) {
        addList(id, server.url("/" + std::to_string(id)), cat);
        DomainSet s;
        s.insert("l" + std::to_string(id) + ".example");
        // Filled beforehand, so the refresh has nothing to fetch and the test is about compiling
        // alone.
        ASSERT_TRUE(gravity.Replace(id, std::move(s)));
    }
    store.states["social"] = CategoryState{.ID = "social", .Enabled = true, .Global = false,
                                           .Clients = {"A", "B"}};
    store.states["adult"] = CategoryState{.ID = "adult", .Enabled = true, .Global = true};
    store.rules = {
        {1, "/ads(/", "deny", true, {}},
        {2, "ok.example", "allow", true, {}},
        {3, "*.track.example", "deny", true, {}},
        {4, "mine.example", "deny", false, {"A", "B"}},
        {5, "/^kid/", "allow", false, {"A"}},
    };
    store.ips = {{"10.0.0.1", "A"}, {"10.0.0.2", "B"}, {"10.0.0.3", "C"}};
    ASSERT_TRUE(mgr.Refresh({}, false));

    auto r = matcher.CurrentRules();
    // List 2 is missing because its category is limited to A and B. List 4 counts as global
    // although its category has no state.
    EXPECT_EQ(r->GlobalListIDs, (std::vector<std::int64_t>{1, 3, 4}));
    EXPECT_TRUE(r->HasScopedLists);
    EXPECT_EQ(r->GravitySize, 4);
    ASSERT_TRUE(r->Clients.contains("A"));
    ASSERT_TRUE(r->Clients.contains("B"));
    // C has an address but no rule or extra list of its own, so it gets no entry.
    EXPECT_FALSE(r->Clients.contains("C"));
    EXPECT_EQ(r->Clients.at("A")->ExtraListIDs, std::vector<std::int64_t>{2});
    EXPECT_EQ(r->Clients.at("B")->ExtraListIDs, std::vector<std::int64_t>{2});
    EXPECT_TRUE(r->Clients.at("A")->Block.contains("mine.example"));
    EXPECT_TRUE(r->Clients.at("B")->Block.contains("mine.example"));
    EXPECT_EQ(r->Clients.at("A")->AllowRe.size(), 1u);
    EXPECT_EQ(r->Allow.size(), 1u);
    EXPECT_EQ(r->BlockRe.size(), 1u);  // the invalid expression was skipped

    EXPECT_TRUE(matcher.Check("l2.example", "10.0.0.1"));
    EXPECT_FALSE(matcher.Check("l2.example", "10.0.0.3"));
    EXPECT_TRUE(matcher.Check("l4.example", "10.0.0.3"));
    EXPECT_TRUE(matcher.Check("x.track.example", ""));
    EXPECT_EQ(matcher.ClientOf("10.0.0.2"), "B");
}

TEST_F(ManagerTest, StoreFailureKeepsOldSnapshot) {
    store.rules = {{1, "keep.example", "deny", true, {}}};
    ASSERT_TRUE(mgr.Refresh({}, false));
    store.failRules = true;
    // Emptied so that a snapshot swapped in despite the error would lose keep.example and fail the
    // last check.
    store.rules.clear();
    auto st = mgr.Refresh({}, false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "rules: disk I/O error");
    EXPECT_TRUE(matcher.Check("keep.example", ""));
}

TEST_F(ManagerTest, SyncClientsKeepsTableOnFailure) {
    store.ips = {{"10.0.0.1", "A"}};
    mgr.SyncClients();
    EXPECT_EQ(matcher.ClientOf("10.0.0.1"), "A");
    store.failIPs = true;
    // With the source empty, a table replaced in spite of the failure would no longer know the
    // address.
    store.ips.clear();
    mgr.SyncClients();
    EXPECT_EQ(matcher.ClientOf("10.0.0.1"), "A");
}

TEST_F(ManagerTest, RefreshesRunOneAtATime) {
    std::thread a([&] { EXPECT_TRUE(mgr.Refresh({}, false)); });
    std::thread b([&] { EXPECT_TRUE(mgr.Refresh({}, false)); });
    a.join();
    b.join();
    EXPECT_EQ(store.maxInRules.load(), 1);
    // Both calls do a full refresh; the one that waits is not merged into the other.
    EXPECT_EQ(refreshes, 2);
}

TEST_F(ManagerTest, CatalogKeptOnRemoteFailure) {
    Manager m({store, gravity, matcher, dir / "lists", nullptr, server.url("/missing.json"), &clock});
    m.SyncCatalog({});
    EXPECT_EQ(m.GetCatalog()->Categories().size(), 12u);  // built-in
    // The built-in categories still reach the store when the remote catalog cannot be fetched.
    EXPECT_EQ(store.synced.size(), 12u);
    EXPECT_EQ(store.synced[0].first, "malware");
}

TEST_F(ManagerTest, RunRefreshesAtStartAndStops) {
    NoNetwork offline;
    Manager m({store, gravity, matcher, dir / "lists", &offline, "", &clock});
    addList(1, std::string(DefaultListURL));
    std::stop_source stop;
    std::atomic<int> swaps{0};
    // Set before the thread starts, since Run calls it from there; that is also why the counter is
    // atomic.
    m.OnRefresh = [&] { ++swaps; };
    std::thread t([&] { m.Run(base::Context{stop.get_token()}, std::chrono::nanoseconds(0)); });
    // Seeded from the built-in list (never updated), so the stale check forces
    // a download at once.
    for (int i = 0; i < 500 && swaps.load() < 2; ++i) {
        // Polls for at most 500 times 10 ms, about 5 seconds, so a hang ends in a failed check.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.request_stop();
    t.join();
    // One swap from seeding and one from the forced refresh; only the second tries the network,
    // hence a single call.
    EXPECT_EQ(swaps.load(), 2);
    EXPECT_EQ(offline.calls, 1);
    EXPECT_GT(loaded(1), 0);
}

}  // namespace
}  // namespace wardlet::blocklist
