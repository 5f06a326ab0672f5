/*
 * Checks the policy sync from both ends: the primary's bundle and status routes through
 * ApiFixture, and ReplicaSyncer through a fake HTTP client. Pair joins the two by forwarding the
 * syncer's request to a primary fixture in-process, so a test can edit the primary's policy, call
 * SyncOnce and look at the replica. Tests that need an altered, refused or oversized answer give
 * the client a fixed reply instead. Rounds are started by calling SyncOnce directly, not through
 * Run, so no test sits out an interval.
 */
#include "api/replica.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/api_fixture.hpp"
#include "api/testing/fake_http_client.hpp"
#include "dns/testing/handler_rig.hpp"
#include "dns/wire_test_util.hpp"

namespace wardlet::api {
namespace {

using ::testing::HasSubstr;
using testing::ApiFixture;
using testing::FakeHttpClient;
using testing::FakeReply;
using testing::kAdminToken;
using testing::kSyncToken;

// Asks the primary afresh on each call, so the tag reflects its policy at that moment. The quotes
// stay on, which is why callers wrap a bare revision in quotes before comparing.
std::string etagOf(ApiFixture& primary) {
    return std::string(
        primary.Serve({.method = "GET", .target = "/api/sync/bundle", .auth = std::string("Bearer ") + kAdminToken})
            .headers.Get("ETag"));
}

TEST(APISync, BundleAnswersByEntityTag) {
    ApiFixture f;
    const std::string etag = etagOf(f);
    // 32 characters of revision and the two quotes around them, which the next line cuts off.
    ASSERT_EQ(etag.size(), 34u);
    const std::string rev = etag.substr(1, 32);
    struct Row {
        const char* name;
        std::string ifNoneMatch;
        int status;
    };
    // The list row puts a tag that does not match first and a blank at the end, so it needs both
    // the splitting and the trimming. The blank row splits into empty pieces, which cannot equal a
    // revision that has text.
    const Row rows[] = {
        {"none", "", 200},
        {"exact", etag, 304},
        {"weak", "W/" + etag, 304},
        {"unquoted", rev, 304},
        {"in a list", R"("0123", )" + etag + " ", 304},
        {"any", "*", 304},
        {"other", R"("00000000000000000000000000000000")", 200},
        {"blank pieces", " , ", 200},
    };
    for (const auto& row : rows) {
        ApiFixture::Sent s{.method = "GET", .target = "/api/sync/bundle", .auth = std::string("Bearer ") + kSyncToken};
        // An empty value stands for no header at all, not for a header with a blank value.
        if (!row.ifNoneMatch.empty()) s.headers.emplace_back("If-None-Match", row.ifNoneMatch);
        auto r = f.Serve(s);
        EXPECT_EQ(r.status, row.status) << row.name;
        // Both headers are expected on the 304 as well as on the 200; only the body differs.
        EXPECT_EQ(r.headers.Get("ETag"), etag) << row.name;
        EXPECT_EQ(r.headers.Get("Cache-Control"), "no-store") << row.name;
        if (row.status == 304) {
            EXPECT_EQ(r.body, "") << row.name;
        }
    }
    EXPECT_FALSE(EtagMatches("*", ""));  // an empty revision never matches
    EXPECT_FALSE(EtagMatches("", rev));
    // Stripping the quotes leaves nothing, which would equal the empty revision if EtagMatches did
    // not refuse empty input first.
    EXPECT_FALSE(EtagMatches(R"("")", ""));
}

TEST(APISync, StatusOfAPrimary) {
    ApiFixture f;
    auto j = base::Json::parse(f.Admin("GET", "/api/sync/status").body);
    EXPECT_EQ(j["role"], "primary");
    // The status gives the revision bare, while the entity tag carries it in quotes.
    EXPECT_EQ("\"" + j["revision"].get<std::string>() + "\"", etagOf(f));
    auto bySync = f.Serve({.method = "GET", .target = "/api/sync/status", .auth = std::string("Bearer ") + kSyncToken});
    EXPECT_EQ(bySync.status, 401);  // the sync token is known only on the bundle path
}

// A replica whose client reaches the primary fixture in-process.
struct Pair {
    ApiFixture primary;
    ApiFixture replica;
    // The callback keeps this, so the client is tied to the address of its Pair. Both fixtures are
    // declared before the client and the syncer, which refer to them, so they are built first and
    // destroyed last.
    FakeHttpClient client{[this](const net::HttpGet& g) { return forward(g); }};
    // The blanks and the doubled slash are there to be removed: forward expects the address
    // without them, and the token must arrive trimmed to be accepted. No DNS engine is set, so the
    // upstream step is skipped.
    ReplicaSyncer syncer{{.PrimaryURL = " http://primary.test:8553// ",
                          .Token = std::string("  ") + kSyncToken,
                          .Client = client,
                          .Store = &replica.Store(),
                          .Mgr = &replica.manager,
                          .Cache = &replica.cache,
                          .Clock = replica.clock}};

    // Sent has a field of its own for the authorization value, so that header is sorted out from
    // the rest. The reply carries only status and body, which shows that the syncer takes its
    // revision from the bundle and not from the ETag header.
    FakeReply forward(const net::HttpGet& g) {
        EXPECT_EQ(g.url, "http://primary.test:8553/api/sync/bundle");
        ApiFixture::Sent s{.method = "GET", .target = "/api/sync/bundle"};
        for (const auto& [name, value] : g.headers) {
            if (name == "Authorization")
                s.auth = value;
            else
                s.headers.emplace_back(name, value);
        }
        auto r = primary.Serve(s);
        return {.status = r.status, .body = r.body};
    }
};

// Three rounds with one syncer: a first full bundle, a 304 for an unchanged policy, and a full
// bundle again after an edit. The sync count goes 1, 1, 2, because a confirmation does not count
// as an applied sync.
TEST(APISync, ReplicaAppliesThenConfirms) {
    Pair p;
    ASSERT_EQ(p.primary.Admin("POST", "/api/rules", R"({"domain":"ads.example","kind":"deny"})").status, 200);
    auto first = p.syncer.SyncOnce({});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->applied);
    EXPECT_EQ("\"" + first->revision + "\"", etagOf(p.primary));
    EXPECT_EQ(p.replica.Store().Rules().value().size(), 1u);
    EXPECT_EQ(p.syncer.Status().SyncCount, 1u);
    EXPECT_EQ(p.client.Requests()[0].headers.size(), 1u);  // no revision held yet: no If-None-Match

    // Moves the replica's clock on, so that the LastSync check below can only pass if the 304
    // renewed the time.
    p.replica.clock.Advance(std::chrono::seconds(30));
    auto same = p.syncer.SyncOnce({});
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->applied);
    EXPECT_EQ(same->revision, first->revision);
    auto st = p.syncer.Status();
    EXPECT_EQ(st.SyncCount, 1u);
    EXPECT_EQ(st.LastSync, p.replica.clock.Now());
    auto held = p.client.Requests()[1].headers;
    EXPECT_THAT(held, ::testing::Contains(std::pair<std::string, std::string>("If-None-Match", "\"" + first->revision + "\"")));
    EXPECT_THAT(held, ::testing::Contains(std::pair<std::string, std::string>("Authorization", std::string("Bearer ") + kSyncToken)));

    // Another rule changes the primary's revision, so the tag the replica holds no longer matches
    // and the whole bundle comes back.
    ASSERT_EQ(p.primary.Admin("POST", "/api/rules", R"({"domain":"more.example","kind":"deny"})").status, 200);
    auto next = p.syncer.SyncOnce({});
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->applied);
    EXPECT_NE(next->revision, first->revision);
    EXPECT_EQ(p.syncer.Status().SyncCount, 2u);
    auto j = toJson(p.syncer.Status());
    EXPECT_EQ(j["role"], "replica");
    EXPECT_FALSE(j.contains("last_error"));
    p.primary.server.WaitRebuilds();
}

// The running parts follow the bundle in order: the DNS engine's upstreams,
// then the local-resolver hook, then the answer cache, and the syncer's own
// state last, so a status never shows a revision the daemon does not serve.
// A bundle that drops its upstream list puts the start-up list back, unless
// that list is empty.
TEST(APISync, ReplicaSideEffectsInOrder) {
    const std::vector<std::string> primaryList{"9.9.9.9:53"};
    struct Row {
        const char* name;
        std::vector<std::string> defaults;
        std::vector<std::string> afterReset;  // the engine's list once the primary drops its own
    };
    const Row rows[] = {
        {"start-up list", {"1.0.0.1:53"}, {"1.0.0.1:53"}},
        {"no start-up list", {}, primaryList},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the fixtures and the client of the Pair are used here. The syncer under test is the
        // local one below, which also has an engine, start-up upstreams and a hook.
        Pair p;
        dns::test::HandlerParts parts;
        dns::test::FakeExchange exchange;
        // This address is in none of the expected lists, so a hook that ran before the upstreams
        // were set would be noticed.
        dns::Handler engine(parts.config(exchange, {"192.0.2.53:53"}));
        struct Seen {
            std::vector<std::string> upstreams;
            std::size_t cached = 0;
            std::uint64_t syncCount = 0;
        };
        std::vector<Seen> hooks;
        // The hook needs the syncer that is still being built when the lambda is written. The
        // pointer is filled right after construction, before the first SyncOnce can call the hook.
        ReplicaSyncer* self = nullptr;
        ReplicaSyncer syncer({.PrimaryURL = "http://primary.test:8553",
                              .Token = kSyncToken,
                              .Client = p.client,
                              .Store = &p.replica.Store(),
                              .DNS = &engine,
                              .DefaultUpstreams = row.defaults,
                              .Cache = &parts.cache,
                              .OnLocalDNSChange = [&] {
                                  // Status takes the syncer's lock, so this works only because
                                  // SyncOnce does not hold that lock while it calls the hook.
                                  hooks.push_back({engine.Resolvers().GetUpstreams(), parts.cache.Len(), self->Status().SyncCount});
                              },
                              .Clock = p.replica.clock});
        self = &syncer;
        // Run before each round, since the round before has flushed the cache. An entry must be
        // present for the hook to show that the flush comes later.
        auto cacheSomething = [&] {
            parts.cache.Put("a.example|1|1",
                            dns::wire::test::MsgWriter().question("a.example", dns::wire::type::A).a("", 300).take());
            ASSERT_EQ(parts.cache.Len(), 1u);
        };

        ASSERT_EQ(p.primary.Admin("PUT", "/api/upstreams", R"({"upstreams":["9.9.9.9:53"]})").status, 200);
        ASSERT_TRUE(p.primary.Store().SetSetting("local_dns", R"({"corp.example":["10.0.0.1:53"]})"));
        cacheSomething();
        ASSERT_TRUE(syncer.SyncOnce({}));
        ASSERT_EQ(hooks.size(), 1u);
        EXPECT_EQ(hooks[0].upstreams, primaryList);  // set before the hook
        EXPECT_EQ(hooks[0].cached, 1u);              // flushed after it
        EXPECT_EQ(hooks[0].syncCount, 0u);           // counted last
        EXPECT_EQ(parts.cache.Len(), 0u);
        EXPECT_EQ(syncer.Status().SyncCount, 1u);

        ASSERT_EQ(p.primary.Admin("POST", "/api/upstreams/reset").status, 200);
        // A different address from the first round's, so that the setting counts as changed and
        // the hook runs a second time.
        ASSERT_TRUE(p.primary.Store().SetSetting("local_dns", R"({"corp.example":["10.0.0.2:53"]})"));
        cacheSomething();
        ASSERT_TRUE(syncer.SyncOnce({}));
        ASSERT_EQ(hooks.size(), 2u);
        EXPECT_EQ(hooks[1].upstreams, row.afterReset);
        EXPECT_EQ(hooks[1].cached, 1u);
        // The first round is counted by now, the one in progress not yet.
        EXPECT_EQ(hooks[1].syncCount, 1u);
        EXPECT_EQ(engine.Resolvers().GetUpstreams(), row.afterReset);
        EXPECT_EQ(syncer.Status().SyncCount, 2u);
        engine.Close();
        p.primary.server.WaitRebuilds();
    }
}

TEST(APISync, TheLogQuotesThePrimarysRevision) {
    ApiFixture primary;
    auto bundle = base::Json::parse(
        primary.Serve({.method = "GET", .target = "/api/sync/bundle", .auth = std::string("Bearer ") + kAdminToken}).body);
    // The dump escapes the line feed for JSON and decoding restores it, so the syncer holds a
    // revision with a real line break when it writes its log line.
    bundle["revision"] = "r1\n2026/01/01 00:00:00 forged line";
    ApiFixture replica;
    FakeHttpClient client([&](const net::HttpGet&) { return FakeReply{.status = 200, .body = bundle.dump()}; });
    ReplicaSyncer syncer({.PrimaryURL = "http://primary.test", .Client = client, .Store = &replica.Store()});
    ::testing::internal::CaptureStderr();
    auto r = syncer.SyncOnce({});
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_THAT(log, HasSubstr(R"(replica sync applied rev="r1\n2026/01/01 00:00:00 forged line" (rules=)"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("\n2026/01/01")));
}

TEST(APISync, FailuresAreRecorded) {
    // One byte over the limit. Blanks will do as content, because the size is judged before
    // anything is decoded.
    const std::string big(ReplicaSyncer::kMaxBundleBytes + 1, ' ');
    // Longer than the 4096 bytes kept of an error answer, so the expected message ends after that
    // many.
    const std::string longText(5000, 'x');
    struct Row {
        const char* name;
        FakeReply reply;
        std::string error;
    };
    const Row rows[] = {
        {"over 16 MiB", {.status = 200, .body = big}, "decode sync bundle: bundle is larger than 16 MiB"},
        {"not a bundle", {.status = 200, .body = "[]"}, "decode sync bundle: "},
        {"refused", {.status = 403, .body = "admin or sync token required\n"},
         "primary returned HTTP 403: admin or sync token required"},
        {"long error text", {.status = 500, .body = longText}, "primary returned HTTP 500: " + longText.substr(0, 4096)},
    };
    for (const auto& row : rows) {
        ApiFixture replica;
        FakeHttpClient client([&](const net::HttpGet&) { return row.reply; });
        ReplicaSyncer syncer({.PrimaryURL = "http://primary.test", .Client = client, .Store = &replica.Store()});
        auto r = syncer.SyncOnce({});
        ASSERT_FALSE(r) << row.name;
        EXPECT_THAT(r.error().message(), ::testing::StartsWith(row.error)) << row.name;
        // The text after the prefix in a decode error is the decoder's own, so only the HTTP
        // errors are compared whole. There the 403 row also shows the trailing line feed being
        // trimmed.
        if (row.reply.status != 200) {
            EXPECT_EQ(r.error().message(), row.error) << row.name;
        }
        EXPECT_EQ(syncer.Status().LastError, r.error().message()) << row.name;
        EXPECT_EQ(syncer.Status().SyncCount, 0u) << row.name;
        EXPECT_EQ(syncer.Status().Revision, "") << row.name;
    }
    ApiFixture replica;
    FakeHttpClient client([](const net::HttpGet&) { return FakeReply{}; });
    // Trimming leaves "//" and dropping the slashes leaves nothing, so the round ends before a
    // request is made or the missing store matters.
    ReplicaSyncer empty({.PrimaryURL = " // ", .Client = client});
    auto r = empty.SyncOnce({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "sync primary URL is empty");
    EXPECT_EQ(empty.Status().LastError, "");  // not recorded
    EXPECT_TRUE(client.Requests().empty());
}

}  // namespace
}  // namespace wardlet::api
