/*
 * Checks the HTTP API from the outside, mostly as tables of requests with the status and text each
 * must get. Most requests go whole through the fixture's Serve or Admin, while the body caps are
 * asked of BodyLimit and the choice of thread of OnIoThreadHook, without Serve. Together the
 * tables fix an order: the form of the path is judged before the token, and a refused token before
 * the body. Tests that change something then read the fixture's store or matcher directly, so a
 * handler that answers well but writes wrongly still fails. A test that needs a server builds its
 * own ApiFixture, so rows share state only within one test.
 */
#include "api/server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/guard.hpp"
#include "api/testing/api_fixture.hpp"

namespace wardlet::api {
namespace {

using ::testing::HasSubstr;
using testing::ApiFixture;
using testing::kAdminToken;
using testing::kSyncToken;
using Sent = ApiFixture::Sent;

// The blank after the scheme belongs to the value. Rows that need a header with no token write
// "Bearer " or "Bearer" out by hand instead.
std::string bearer(const std::string& t) { return "Bearer " + t; }

// None of these requests carries a token, yet they get 301 or 400 and not 401, so the form of the
// path is settled before authentication.
TEST(APIPaths, CanonicalFormFirst) {
    ApiFixture f;
    struct Row {
        const char* name;
        const char* target;
        int status;
        const char* location;  // for 301
    };
    // A path that can be cleaned is redirected, one that cannot be read unambiguously is refused.
    // "/api/x/%2e%2e/summary" is decoded to "/api/x/../summary", which drops "x" and leaves
    // "/api/summary"; "/../api/me" stops at the root. The query must survive the redirect, as
    // "?hours=2" does.
    const Row rows[] = {
        {"an encoded slash", "/api%2Fsummary", 400, ""},
        {"a broken escape", "/x%zz", 400, ""},
        {"an encoded NUL", "/api/%00", 400, ""},
        {"a doubled slash", "/api//summary?hours=2", 301, "/api/summary?hours=2"},
        {"a dot segment", "/api/./summary", 301, "/api/summary"},
        {"a dot-dot segment", "/assets/../api/summary", 301, "/api/summary"},
        {"an escaped dot-dot", "/api/x/%2e%2e/summary", 301, "/api/summary"},
        {"above the root", "/../api/me", 301, "/api/me"},
    };
    for (const auto& r : rows) {
        auto got = f.Serve({.method = "GET", .target = r.target});
        EXPECT_EQ(got.status, r.status) << r.name;
        // Location and the refusal text are compared whole, the closing newline included, so a
        // change of wording breaks these rows.
        if (r.status == 301)
            EXPECT_EQ(got.headers.Get("Location"), r.location) << r.name;
        else
            EXPECT_EQ(got.body, "invalid request path\n") << r.name;
    }
}

// The host is checked for the dashboard page as well as the API, but not for /healthz. The origin
// counts on the POST rows, while a GET from a foreign origin still gets its answer.
TEST(APIGuard, HostsAndOrigins) {
    ApiFixture f;
    struct Row {
        const char* name;
        Sent sent;
        int status;
        const char* body;
    };
    const std::string admin = bearer(kAdminToken);
    // Host names match without regard to case or port, and an IPv6 literal keeps its brackets.
    // Rows that leave the host out use the default of Sent, so the same-origin row depends on that
    // default too. An origin of "null" is refused like a foreign one, not treated as absent.
    const Row rows[] = {
        {"localhost in capitals", {.method = "GET", .target = "/api/me", .auth = admin, .host = "LOCALHOST:8553"}, 200, "admin"},
        {"a .local name", {.method = "GET", .target = "/api/me", .auth = admin, .host = "printer.local"}, 200, "admin"},
        {"an IPv6 literal", {.method = "GET", .target = "/api/me", .auth = admin, .host = "[::1]:8553"}, 200, "admin"},
        {"another domain", {.method = "GET", .target = "/api/me", .auth = admin, .host = "dashboard.example"}, 403,
         "forbidden host\n"},
        {"the dashboard is guarded", {.method = "GET", .target = "/", .host = "dashboard.example"}, 403, "forbidden host\n"},
        {"health whatever the host", {.method = "GET", .target = "/healthz", .host = "dashboard.example"}, 200, "ok"},
        {"origin null", {.method = "POST", .target = "/api/cache/flush", .auth = admin, .origin = "null"}, 403,
         "forbidden origin\n"},
        {"another origin", {.method = "POST", .target = "/api/cache/flush", .auth = admin, .origin = "http://evil.example:8553"},
         403, "forbidden origin\n"},
        {"the same origin", {.method = "POST", .target = "/api/cache/flush", .auth = admin, .origin = "http://127.0.0.1:8553"},
         200, "removed"},
        {"a GET with any origin", {.method = "GET", .target = "/api/me", .auth = admin, .origin = "http://evil.example"}, 200,
         "admin"},
    };
    for (const auto& r : rows) {
        auto got = f.Serve(r.sent);
        EXPECT_EQ(got.status, r.status) << r.name;
        // A substring is enough here because the JSON answers hold more than the word looked for.
        EXPECT_THAT(got.body, HasSubstr(r.body)) << r.name;
    }
}

// A "*." entry covers names at any depth below its domain, one label or two, but not the bare
// domain itself. Entries are trimmed and compared without case, so "  DNS.Corp.Example " admits
// "dns.corp.example". An empty entry before "*" does not stop the match, and an empty list admits
// no foreign domain.
TEST(APIGuard, AllowedHostEntries) {
    EXPECT_TRUE(HostAllowed("a.corp.example", {"*.corp.example"}));
    EXPECT_TRUE(HostAllowed("x.y.corp.example", {"*.corp.example"}));
    EXPECT_FALSE(HostAllowed("corp.example", {"*.corp.example"}));
    EXPECT_TRUE(HostAllowed("dns.corp.example", {"  DNS.Corp.Example "}));
    EXPECT_TRUE(HostAllowed("anything.example", {"", "*"}));
    EXPECT_FALSE(HostAllowed("dashboard.example", {}));
}

// Sends the admin, client and sync tokens to routes of different classes. On admin routes and the
// bundle a client token is recognised but not enough, hence 403; a missing or unknown token gets
// 401. Metrics answers 401 to a client token as well.
TEST(APIAuth, TokenKindByRouteClass) {
    ApiFixture f;
    // The client is recorded before a token is issued for its id. Both results are asserted
    // because the token is dereferenced below, and the /api/me row expects this very id in the
    // answer.
    auto client = f.Store().TouchClient("c0ffee0000000001", "Mac", "192.0.2.9");
    ASSERT_TRUE(client);
    auto tok = f.Store().IssueToken("c0ffee0000000001");
    ASSERT_TRUE(tok);
    struct Row {
        const char* name;
        Sent sent;
        int status;
        const char* body;
    };
    const std::string admin = bearer(kAdminToken), cl = bearer(*tok), sync = bearer(kSyncToken);
    // The query token counts when the header is missing or holds no token after "Bearer", but
    // /metrics does not take it at all. An unknown API path shows its 404 only to a caller who
    // passed authentication; others get 401, so the answer does not tell which routes exist. A
    // trailing slash is not cleaned away like a doubled one: "/api/summary/" is 404, not 301. The
    // public discovery path is matched whole, so "/api/discoveryx" needs a token.
    const Row rows[] = {
        {"admin route without token", {.method = "GET", .target = "/api/summary"}, 401, "unauthorized\n"},
        {"admin route, client token", {.method = "GET", .target = "/api/summary", .auth = cl}, 403, "admin token required\n"},
        {"admin route, admin token", {.method = "GET", .target = "/api/summary", .auth = admin}, 200, "total"},
        {"admin token as ?token=", {.method = "GET", .target = std::string("/api/summary?token=") + kAdminToken}, 200, "total"},
        {"empty Bearer falls back to ?token=",
         {.method = "GET", .target = std::string("/api/summary?token=") + kAdminToken, .auth = "Bearer "}, 200, "total"},
        {"empty Bearer as parsed, its blank gone",
         {.method = "GET", .target = std::string("/api/summary?token=") + kAdminToken, .auth = "Bearer"}, 200, "total"},
        {"a wrong token with a body",
         {.method = "POST", .target = "/api/lists", .body = R"({"url":"https://x.example/l.txt"})", .auth = "Bearer wrong"},
         401, "unauthorized\n"},
        {"a client token with a body on an admin route",
         {.method = "POST", .target = "/api/lists", .body = R"({"url":"https://x.example/l.txt"})", .auth = cl}, 403,
         "admin token required\n"},
        {"unknown token", {.method = "GET", .target = "/api/me", .auth = "Bearer wt_nothing"}, 401, "unauthorized\n"},
        {"any route, client token", {.method = "GET", .target = "/api/me", .auth = cl}, 200, "c0ffee0000000001"},
        {"sync token on the bundle", {.method = "GET", .target = "/api/sync/bundle", .auth = sync}, 200, "wardlet-sync"},
        {"sync token on the status", {.method = "GET", .target = "/api/sync/status", .auth = sync}, 401, "unauthorized\n"},
        {"sync token elsewhere", {.method = "GET", .target = "/api/me", .auth = sync}, 401, "unauthorized\n"},
        {"client token on the bundle", {.method = "GET", .target = "/api/sync/bundle", .auth = cl}, 403,
         "admin or sync token required\n"},
        {"discovery is public", {.method = "GET", .target = "/api/discovery"}, 200, "auth_required"},
        {"a longer path is not", {.method = "GET", .target = "/api/discoveryx"}, 401, "unauthorized\n"},
        {"unknown API path after auth", {.method = "GET", .target = "/api/nothing", .auth = admin}, 404, "not found\n"},
        {"unknown API path before auth", {.method = "GET", .target = "/api/nothing"}, 401, "unauthorized\n"},
        {"a trailing slash", {.method = "GET", .target = "/api/summary/", .auth = admin}, 404, "not found\n"},
        {"another method", {.method = "DELETE", .target = "/api/summary", .auth = admin}, 405, "method not allowed\n"},
        {"metrics without token", {.method = "GET", .target = "/metrics"}, 401, "unauthorized\n"},
        {"metrics with the sync token", {.method = "GET", .target = "/metrics", .auth = sync}, 200, "wardlet_info"},
        {"metrics with a client token", {.method = "GET", .target = "/metrics", .auth = cl}, 401, "unauthorized\n"},
        {"metrics with ?token=", {.method = "GET", .target = std::string("/metrics?token=") + kAdminToken}, 401,
         "unauthorized\n"},
        {"a dashboard page", {.method = "GET", .target = "/clients/abc"}, 200, "Wardlet"},
    };
    for (const auto& r : rows) {
        auto got = f.Serve(r.sent);
        EXPECT_EQ(got.status, r.status) << r.name;
        EXPECT_THAT(got.body, HasSubstr(r.body)) << r.name;
    }
    // A 405 must list what the route does take, and a GET route lists HEAD along with it.
    EXPECT_EQ(f.Serve({.method = "DELETE", .target = "/api/summary", .auth = admin}).headers.Get("Allow"), "GET, HEAD");
}

// An empty configured token turns authentication off: a caller who sends nothing has the admin
// role, and /metrics opens too.
TEST(APIAuth, WithoutATokenEveryoneIsAdmin) {
    ApiFixture f({.token = ""});
    EXPECT_EQ(f.Serve({.method = "GET", .target = "/api/summary"}).status, 200);
    EXPECT_THAT(f.Serve({.method = "GET", .target = "/api/me"}).body, HasSubstr(R"("role":"admin")"));
    EXPECT_EQ(f.Serve({.method = "GET", .target = "/metrics"}).status, 200);
}

// Sends a run of bodies that must be refused, then looks at the stored state once. A trace left by
// any row shows up in the checks after the loop, so a failure there does not name the row that
// caused it.
TEST(APIBodies, OneObjectWithinTheCapOrNothingChanges) {
    ApiFixture f;
    struct Row {
        const char* name;
        const char* method;
        const char* target;
        std::string body;
        int status;
        const char* text;
    };
    // The message tells which step refused. Sixty-five nested arrays are "invalid JSON" although
    // an array is no object, so the depth limit strikes while parsing; "[1]" parses and fails on
    // its type. An empty body counts as a missing object, not as bad JSON. The pause of 86401
    // seconds is one more than 24 * 3600 = 86400, the longest allowed.
    const Row rows[] = {
        {"bad JSON", "POST", "/api/rules", "{\"domain\":", 400, "invalid JSON"},
        {"trailing data", "POST", "/api/rules", R"({"domain":"a.example","kind":"deny"} {})", 400, "invalid JSON"},
        {"not an object", "POST", "/api/rules", "[1]", 400, "must be a JSON object"},
        {"empty", "PUT", "/api/blocking", "", 400, "must be a JSON object"},
        {"a wrong type", "PUT", "/api/blocking", R"({"enabled":"yes"})", 400, R"("enabled" must be true or false)"},
        {"too deep", "POST", "/api/rules", std::string(65, '[') + std::string(65, ']'), 400, "invalid JSON"},
        {"a bad kind", "POST", "/api/rules", R"({"domain":"a.example","kind":"block"})", 400, "choose allow or deny"},
        {"a bad address first", "PATCH", "/api/clients/c0ffee0000000001", R"({"name":"New","add_ips":["10.0.0.1","nope"]})",
         400, "invalid IP address: nope"},
        {"an ftp list", "POST", "/api/lists", R"({"url":"ftp://x.example/l.txt"})", 400, "enter a full http(s) URL"},
        {"a long pause", "PUT", "/api/blocking", R"({"enabled":false,"seconds":86401})", 400, "pause for at most 24 hours"},
        {"a bad list id", "PATCH", "/api/lists/abc", R"({"enabled":true})", 400, "invalid id"},
        {"bad network JSON", "POST", "/api/network", "{", 400, "bad json"},
        {"network change unsupported", "POST", "/api/network", R"({"pf":true})", 500, "not supported on this system"},
    };
    // The PATCH row offers the valid name "New" and one good address before the bad one. With the
    // client already stored as "Old", a change applied before the whole body was checked would be
    // visible.
    ASSERT_TRUE(f.Store().TouchClient("c0ffee0000000001", "Old", "192.0.2.9"));
    for (const auto& r : rows) {
        auto got = f.Admin(r.method, r.target, r.body);
        EXPECT_EQ(got.status, r.status) << r.name;
        EXPECT_THAT(got.body, HasSubstr(r.text)) << r.name;
    }
    auto rules = f.Store().Rules();
    ASSERT_TRUE(rules);
    // The trailing-data row starts with a complete, valid rule. A handler that stored the first
    // object before looking at the rest would leave it here.
    EXPECT_TRUE(rules->empty());
    EXPECT_EQ(f.Store().ClientName("c0ffee0000000001"), "Old");
    auto lists = f.Store().UserLists();
    ASSERT_TRUE(lists);
    // The store may hold lists of its own, so this looks for the refused scheme and does not ask
    // for an empty result.
    for (const auto& l : *lists) EXPECT_THAT(l.URL, ::testing::Not(HasSubstr("ftp")));
    // Two of the blocking rows could have switched blocking off or on; the refused pause asked for
    // "enabled" false, so it must still be on.
    EXPECT_TRUE(f.matcher.Enabled());
}

// BodyLimit gives two things: how many bytes may be read, and the answer for a body larger than
// that. A caller who fails authentication here gets zero bytes and the 401 ready to send.
TEST(APIBodies, CapsAreAskedWithTheHeadAndOnlyAfterAuth) {
    ApiFixture f;
    // Asks for the limit alone, without Serve, so what is compared is the decision and not a
    // finished exchange.
    auto limit = [&](Sent s) { return f.server.BodyLimit(ApiFixture::request(s)); };
    auto anon = limit({.method = "POST", .target = "/api/rules", .body = "{}"});
    EXPECT_EQ(anon.maxBytes, 0u);
    ASSERT_TRUE(anon.overLimit);
    EXPECT_EQ(anon.overLimit->status, 401);
    auto net = limit({.method = "POST", .target = "/api/network", .body = "{}", .auth = bearer(kAdminToken)});
    // This route has a smaller cap and its own words: above 1024 bytes the caller gets the same
    // "bad json" that malformed input gets.
    EXPECT_EQ(net.maxBytes, 1024u);
    ASSERT_TRUE(net.overLimit);
    EXPECT_EQ(net.overLimit->body, "bad json\n");
    auto enroll = limit({.method = "POST", .target = "/api/enroll", .body = "{}"});
    // Enrolling needs no token to be given room for a body, unlike the anonymous POST to
    // /api/rules above.
    EXPECT_EQ(enroll.maxBytes, 4096u);
    auto other = limit({.method = "PUT", .target = "/api/upstreams", .body = "{}", .auth = bearer(kAdminToken)});
    EXPECT_EQ(other.maxBytes, 64u * 1024);
    // No prepared answer here: the cap of 65536 bytes stands without a special reply of the route.
    EXPECT_FALSE(other.overLimit);
    auto host = limit({.method = "POST", .target = "/api/rules", .body = "{}", .host = "evil.example"});
    EXPECT_EQ(host.maxBytes, 0u);
}

TEST(APIBodies, AHeadAloneDecidesWhatAnUnreadBodyGets) {
    ApiFixture f;
    auto limit = [&](Sent s) { return f.server.BodyLimit(ApiFixture::request(s)); };
    struct Row {
        const char* name;
        Sent sent;
        std::size_t maxBytes;
        int status;  // of the answer to a larger body
        const char* text;
    };
    // A cap of zero goes with paths that are not clean and with unknown API paths. A known admin
    // route with a wrong token may still read 16 * 1024 = 16384 bytes, and the 401 is what a
    // larger body gets. The redirect has an empty body, so its target is checked separately below.
    const Row rows[] = {
        {"an unclean path is redirected",
         {.method = "POST", .target = "//api/ai/explain", .body = "{}", .auth = bearer(kAdminToken)}, 0, 301, ""},
        {"an invalid path", {.method = "POST", .target = "/api%2Fai/explain", .body = "{}"}, 0, 400,
         "invalid request path\n"},
        {"a wrong token on an admin route",
         {.method = "POST", .target = "/api/import", .body = "{}", .auth = "Bearer wrong"}, 16u * 1024, 401,
         "unauthorized\n"},
        {"a wrong token on an unknown API path", {.method = "POST", .target = "/api/nothing", .body = "{}", .auth = "Bearer wrong"},
         0, 401, "unauthorized\n"},
    };
    for (const auto& r : rows) {
        auto got = limit(r.sent);
        EXPECT_EQ(got.maxBytes, r.maxBytes) << r.name;
        // Must be an ASSERT, since the next lines dereference the optional.
        ASSERT_TRUE(got.overLimit) << r.name;
        EXPECT_EQ(got.overLimit->status, r.status) << r.name;
        EXPECT_EQ(got.overLimit->body, r.text) << r.name;
    }
    // Refers to the redirect by position, so that row has to stay first in the table.
    EXPECT_EQ(limit(rows[0].sent).overLimit->headers.Get("Location"), "/api/ai/explain");
}

// Only the liveness probe, spelled exactly, is answered on the I/O thread.
TEST(APIServe, OnlyTheLivenessProbeSkipsTheWorkers) {
    ApiFixture f;
    // The hook returns a predicate over the request. True means the I/O thread answers, so nothing
    // picked may wait on the store or on other slow work.
    const auto picks = f.server.OnIoThreadHook();
    struct Row {
        const char* name;
        Sent sent;
        bool picked;
    };
    // Method and path decide, the query does not: "/healthz?x=1" is picked, while POST and
    // "//healthz" go to the workers.
    const Row rows[] = {
        {"GET /healthz", {.method = "GET", .target = "/healthz"}, true},
        {"HEAD /healthz", {.method = "HEAD", .target = "/healthz"}, true},
        {"with a query", {.method = "GET", .target = "/healthz?x=1"}, true},
        {"POST /healthz", {.method = "POST", .target = "/healthz"}, false},
        {"a doubled slash", {.method = "GET", .target = "//healthz"}, false},
        {"readiness asks the store", {.method = "GET", .target = "/readyz"}, false},
        {"an API route", {.method = "GET", .target = "/api/summary"}, false},
    };
    for (const auto& r : rows) EXPECT_EQ(picks(ApiFixture::request(r.sent)), r.picked) << r.name;
}

// Covers the edges of the numeric parameters: an empty window, and values far beyond what an int
// holds. They must give empty results with status 200, not an error or a wrapped number.
TEST(APIStats, EmptyWindowAndPaging) {
    ApiFixture f;
    auto s = f.Admin("GET", "/api/summary?hours=0");
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.headers.Get("Content-Type"), "application/json");
    // With no queries the handler takes its zero branch. Dividing 0 by 0 would give NaN, which
    // JSON cannot express.
    EXPECT_THAT(s.body, HasSubstr(R"("percent_blocked":0.0)"));
    EXPECT_EQ(f.Admin("GET", "/api/top").body, "[]\n");
    EXPECT_EQ(f.Admin("GET", "/api/timeline?hours=99999999999999999").body, "[]\n");
    // The limit of 500 is lowered to 100. The page is then so far out that its offset is held at
    // the largest int, which lies past the last row, so the rows are empty.
    auto q = f.Admin("GET", "/api/queries?limit=500&page=99999999999");
    EXPECT_EQ(q.status, 200);
    EXPECT_THAT(q.body, HasSubstr(R"("limit":100)"));
    EXPECT_THAT(q.body, HasSubstr(R"("rows":[])"));
}

// The page is written as text: it equals the document the records make,
// hostile names and all.
TEST(APIStats, AQueryPageIsTheTextOfItsDocument) {
    ApiFixture f;
    using std::chrono::system_clock;
    const system_clock::time_point t(std::chrono::milliseconds(1700000000123));
    // Each name tries another part of the text writer: plain letters, a quote and a backslash,
    // control bytes, then valid UTF-8 followed by the stray bytes ff and c3. The control name is
    // built with its length, 3 + 4 + 8 = 15, because a plain C string would end at the NUL.
    const std::vector<model::Query> rows{
        {t, "plain.example", "A", "192.0.2.1", false, false, 1.25, "1.1.1.1:53"},
        {t, "quote\"back\\slash.example", "TXT", "192.0.2.2", true, false, 0, ""},
        {t, std::string("ctl\0\x01\t\n.example", 15), "A", "192.0.2.3", false, true, 0.001, ""},
        {t, "caf\xC3\xA9.\xF0\x9F\x98\x80.bad\xff\xC3.example", "AAAA", "::1", false, false, 42.5,
         "https://dns.example/dns-query"},
    };
    ASSERT_TRUE(f.Store().InsertQueries(rows));
    // The fields after the target repeat by hand what its query asks for, with the handler's
    // defaults of limit 100 and page 1. Keep both sides in step when adding a case.
    const struct {
        const char* target;
        std::string search;
        std::optional<bool> blocked;
        int limit, page;
    } cases[] = {
        {"/api/queries", "", std::nullopt, 100, 1},
        {"/api/queries?limit=2&page=2", "", std::nullopt, 2, 2},
        {"/api/queries?blocked=0", "", false, 100, 1},
        {"/api/queries?search=example", "example", std::nullopt, 100, 1},
    };
    for (const auto& c : cases) {
        auto got = f.Admin("GET", c.target);
        ASSERT_EQ(got.status, 200) << c.target;
        // The false and the empty address list ask for all clients, as the handler does for an
        // administrator who names none. Limit 2 and page 2 give the offset (2 - 1) * 2 = 2.
        auto p = f.Store().Page(false, {}, c.search, c.blocked, c.limit, (c.page - 1) * c.limit);
        ASSERT_TRUE(p) << c.target;
        auto records = base::OrderedJson::array();
        for (const auto& q : p->Rows) records.push_back(model::toJson(q));
        // An ordered document keeps keys as they are inserted, and the comparison is on text, so
        // these assignments must follow the order in which the handler writes them.
        base::OrderedJson want;
        want["capped"] = p->Capped;
        want["limit"] = c.limit;
        want["page"] = c.page;
        want["rows"] = std::move(records);
        want["total"] = p->Total;
        EXPECT_EQ(got.body, base::dumpJson(want) + "\n") << c.target;
    }
}

TEST(APIPolicy, RulesClientsAndBlocking) {
    ApiFixture f;
    // The domain is stored in lower case without its final dot. The second POST therefore names
    // the same rule and must return the same id, which comparing the whole bodies proves.
    auto added = f.Admin("POST", "/api/rules", R"({"domain":"Example.COM.","kind":"deny"})");
    EXPECT_EQ(added.status, 200);
    EXPECT_THAT(added.body, HasSubstr(R"({"id":)"));
    auto again = f.Admin("POST", "/api/rules", R"({"domain":"example.com","kind":"deny"})");
    EXPECT_EQ(again.body, added.body);
    EXPECT_THAT(f.Admin("GET", "/api/rules").body, HasSubstr(R"("domain":"example.com")"));
    EXPECT_EQ(f.Admin("PATCH", "/api/rules/999", R"({"global":true})").status, 404);
    // Deleting an unknown client succeeds with 204, while changing an unknown client or rule is a
    // 404.
    EXPECT_EQ(f.Admin("DELETE", "/api/clients/nobody00").status, 204);
    EXPECT_EQ(f.Admin("PATCH", "/api/clients/nobody00", R"({"name":"x"})").body, "not found\n");

    auto off = f.Admin("PUT", "/api/blocking", R"({"enabled":false,"seconds":300})");
    EXPECT_EQ(off.status, 200);
    EXPECT_THAT(off.body, HasSubstr(R"("enabled":false)"));
    EXPECT_FALSE(f.matcher.Enabled());
    // Switching blocking on ends the pause of 300 seconds, so the deadline goes back to 0, the
    // value for none.
    EXPECT_EQ(f.Admin("PUT", "/api/blocking", R"({"enabled":true})").body, "{\"enabled\":true,\"until\":0}\n");
    f.server.WaitRebuilds();
}

}  // namespace
}  // namespace wardlet::api
