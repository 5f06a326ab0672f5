/*
 * Drives the threat and AI routes through a fixture holding a server, its store, a settable engine
 * and analyst, and a clock that dates the events. Tests put events straight into the store, send
 * requests as an admin or as an enrolled client, and check both the answer and what the store or
 * engine holds afterwards. AI calls go to a fake provider, whose address must first be saved
 * through the settings route; it can reply, fail or stall. Where a block has started a rebuild,
 * the test waits for it before the fixture goes away.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/api_fixture.hpp"
#include "base/json.hpp"
#include "net/answer_slot.hpp"
#include "testing/fake_ai_provider.hpp"

namespace wardlet::api {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ApiFixture;
using testing::kAdminToken;
using Sent = ApiFixture::Sent;
using namespace std::chrono_literals;

// The client these tests enrol, with its address. kOtherIP is not bound to it by any test, so
// events there belong to somebody else.
constexpr const char* kClient = "c0ffee0000000001";
constexpr const char* kClientIP = "192.0.2.9";
constexpr const char* kOtherIP = "192.0.2.77";

base::Json body(const net::Response& r) { return base::Json::parse(r.body); }

// Counts back from the fixture's clock, not the system's, so that event ages line up with the
// windows the server works out.
std::int64_t msAgo(const ApiFixture& f, std::chrono::hours h) {
    return std::chrono::duration_cast<std::chrono::milliseconds>((f.clock.Now() - h).time_since_epoch()).count();
}

// Returns the new event's id. A failed insert marks the test as failed and yields 0, so the test
// runs on.
std::int64_t addEvent(ApiFixture& f, std::string domain, std::string client, std::int64_t ts, std::string kind = "dga") {
    auto id = f.Store().InsertThreatEvent({.TS = ts, .Domain = domain, .Apex = domain, .Client = std::move(client),
                                           .Kind = std::move(kind), .Score = 80});
    EXPECT_TRUE(id);
    return id.value_or(0);
}

// An enrolled client holding a token, bound to kClientIP.
std::string clientToken(ApiFixture& f) {
    // Binding the address is what later lets the client see events recorded for it. The token
    // comes back as a complete Authorization value.
    EXPECT_TRUE(f.Store().TouchClient(kClient, "Mac", kClientIP));
    auto tok = f.Store().IssueToken(kClient);
    EXPECT_TRUE(tok);
    return "Bearer " + tok.value_or("");
}

// The default fixture has neither part. The summary then names the state as "off" and "disabled",
// while the settings answer shows blank values.
TEST(APIIntel, WithoutEngineOrAnalyst) {
    ApiFixture f;
    auto s = f.Admin("GET", "/api/intel/summary");
    ASSERT_EQ(s.status, 200);
    EXPECT_EQ(body(s)["mode"], "off");
    EXPECT_EQ(body(s)["ai_provider"], "disabled");
    // Compared as text, not as parsed JSON, which also pins the key order and the closing newline.
    EXPECT_EQ(f.Admin("GET", "/api/intel/config").body,
              R"({"intel":{"mode":"","threshold":0,"auto_block_threshold":0,"auto_triage":false},)"
              R"("ai":{"provider":"","base_url":"","model":"","has_api_key":false}})" "\n");
    using Route = std::pair<const char*, const char*>;
    for (auto [method, target] : {Route{"POST", "/api/intel/test"}, Route{"POST", "/api/ai/explain"}, Route{"POST", "/api/ai/digest"}}) {
        // Explain gets a valid body so that the 503 can only come from the missing analyst.
        auto r = f.Admin(method, target, target == std::string("/api/ai/explain") ? R"({"domain":"a.example"})" : "");
        EXPECT_EQ(r.status, 503) << target;
        EXPECT_EQ(r.body, "AI analyst not initialized\n") << target;
    }
}

// One event is 1 hour old and the other 100, so the count tells which window was used: 1 for 24
// hours, 2 for 720.
TEST(APIIntel, SummaryWindowInHours) {
    ApiFixture f({.intel = true, .ai = true});
    addEvent(f, "recent.example", kClientIP, msAgo(f, std::chrono::hours(1)));
    addEvent(f, "older.example", kOtherIP, msAgo(f, std::chrono::hours(100)), "beacon");
    struct Row {
        const char* name;
        const char* query;
        std::int64_t total;
    };
    // 721 must count 1: it falls back to 24 hours. Were it cut to 720, the older event would be
    // counted too.
    const Row rows[] = {
        {"default", "", 1}, {"zero", "?hours=0", 1}, {"over 720", "?hours=721", 1},
        {"not a number", "?hours=abc", 1}, {"720", "?hours=720", 2},
    };
    for (const auto& row : rows) {
        auto j = body(f.Admin("GET", std::string("/api/intel/summary") + row.query));
        // The key keeps its name whatever the window; with hours=720 it holds the count for those
        // 720 hours.
        EXPECT_EQ(j["total_24h"], row.total) << row.name;
        EXPECT_EQ(j["open"], 2) << row.name;  // of all time
        EXPECT_EQ(j["mode"], "monitor") << row.name;
    }
}

TEST(APIIntel, EventsPagingAndFilters) {
    ApiFixture f;
    // Different ages, kinds and addresses, so each filter below can pick out one event and the
    // order is certain.
    addEvent(f, "one.example", kClientIP, msAgo(f, std::chrono::hours(2)));
    addEvent(f, "two.example", kOtherIP, msAgo(f, std::chrono::hours(1)), "beacon");
    struct Row {
        const char* name;
        const char* query;
        int limit;
        std::int64_t page;
        int total;
    };
    // The total counts matches, not rows returned, so it stays 2 on a page far past the end, and
    // the page is echoed as asked. In "kind" the plus signs decode to spaces, which are trimmed
    // away.
    const Row rows[] = {
        {"defaults", "", 50, 1, 2},
        {"limit capped", "?limit=500", 200, 1, 2},
        {"limit zero", "?limit=0", 50, 1, 2},
        {"page zero", "?page=0", 50, 1, 2},
        {"all filters nothing", "?kind=all&status=all", 50, 1, 2},
        {"kind", "?kind=+beacon+", 50, 1, 1},
        {"search lower-cased", "?search=TWO", 50, 1, 1},
        {"search client", "?search=192.0.2.9", 50, 1, 1},
        {"page far past the end", "?page=99999999999999999&limit=200", 200, 99999999999999999, 2},
    };
    for (const auto& row : rows) {
        auto j = body(f.Admin("GET", std::string("/api/intel/events") + row.query));
        EXPECT_EQ(j["limit"], row.limit) << row.name;
        EXPECT_EQ(j["page"], row.page) << row.name;
        EXPECT_EQ(j["total"], row.total) << row.name;
    }
    auto all = body(f.Admin("GET", "/api/intel/events"));
    EXPECT_EQ(all["rows"][0]["domain"], "two.example");  // newest first
}

// A client is tied to its findings by address. The event at the other address shows that the list,
// the summary and the actions all keep to that.
TEST(APIIntel, ClientSeesAndActsOnItsOwnFindingsOnly) {
    ApiFixture f;
    const std::string auth = clientToken(f);
    const auto mine = addEvent(f, "mine.example", kClientIP, msAgo(f, std::chrono::hours(1)));
    const auto theirs = addEvent(f, "theirs.example", kOtherIP, msAgo(f, std::chrono::hours(1)));
    auto get = [&](std::string target) { return f.Serve({.method = "GET", .target = std::move(target), .auth = auth}); };
    auto act = [&](std::int64_t id, std::string b) {
        return f.Serve({.method = "POST", .target = "/api/intel/events/" + std::to_string(id) + "/action",
                        .body = std::move(b), .auth = auth});
    };

    auto list = body(get("/api/intel/events"));
    EXPECT_EQ(list["total"], 1);
    EXPECT_EQ(list["rows"][0]["domain"], "mine.example");
    EXPECT_EQ(body(get("/api/intel/summary"))["open"], 1);

    // Refused before anything is written: the single rule found further down is the one from the
    // client's own event.
    auto refused = act(theirs, R"({"action":"block"})");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "cannot act on another client's threat event\n");

    // The padding and the capital letter check that the action is trimmed and lower-cased before
    // it is compared.
    auto blocked = act(mine, R"({"action":"  Block "})");
    ASSERT_EQ(blocked.status, 200) << blocked.body;
    EXPECT_EQ(body(blocked)["action"], "blocked");
    EXPECT_EQ(body(blocked)["status"], "resolved");
    auto rules = f.Store().Rules();
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->size(), 1u);
    EXPECT_EQ((*rules)[0].Kind, "deny");
    // The rule must bind this client alone; a global one would let a client block a domain for the
    // whole network.
    EXPECT_FALSE((*rules)[0].Global);
    EXPECT_EQ((*rules)[0].Clients, std::vector<std::string>{kClient});

    // Unbound from every address, the client sees nothing at all.
    ASSERT_TRUE(f.Store().RemoveClientIP(kClient, kClientIP));
    // The case of an address list that is set but empty. Were it read as no filter, both events
    // would show up here.
    auto none = get("/api/intel/events");
    EXPECT_THAT(none.body, HasSubstr(R"("rows":[],"total":0)"));
    EXPECT_EQ(body(get("/api/intel/summary"))["open"], 0);
    // The block started a rebuild in the server, which should finish before the fixture is torn
    // down.
    f.server.WaitRebuilds();
}

TEST(APIIntel, AdminActions) {
    ApiFixture f;
    const auto id = addEvent(f, "bad.example", kOtherIP, msAgo(f, std::chrono::hours(1)));
    auto act = [&](std::string target, std::string b) { return f.Admin("POST", std::move(target), std::move(b)); };
    const std::string path = "/api/intel/events/" + std::to_string(id) + "/action";
    struct Row {
        const char* name;
        std::string target;
        const char* body;
        int status;
        const char* text;
    };
    // Each row stops at a different check: the id, the action's name, the JSON and the event
    // lookup. The last one carries a valid action so that it gets as far as the store.
    const Row rows[] = {
        {"id not a number", "/api/intel/events/x1/action", R"({"action":"block"})", 400, nullptr},
        {"unknown action", path, R"({"action":"delete"})", 400, "action must be block, allow, or dismiss\n"},
        {"bad json", path, "{", 400, nullptr},
        {"unknown event", "/api/intel/events/999/action", R"({"action":"block"})", 404, "threat event not found\n"},
    };
    for (const auto& row : rows) {
        auto r = act(row.target, row.body);
        EXPECT_EQ(r.status, row.status) << row.name;
        // Rows without a text check the status alone.
        if (row.text) {
            EXPECT_EQ(r.body, row.text) << row.name;
        }
    }
    auto dismissed = act(path, R"({"action":"dismiss"})");
    EXPECT_EQ(body(dismissed)["status"], "dismissed");
    // Still empty after the refused rows and the dismissal, so none of them left a rule behind.
    EXPECT_THAT(f.Store().Rules().value(), IsEmpty());

    auto blocked = act(path, R"({"action":"block"})");  // not open any more: the last action wins
    EXPECT_EQ(body(blocked)["action"], "blocked");
    auto rules = f.Store().Rules().value();
    ASSERT_EQ(rules.size(), 1u);
    // The same action by an admin writes a rule for everyone, unlike the client's in the test
    // above.
    EXPECT_TRUE(rules[0].Global);
    EXPECT_EQ(rules[0].Domain, "bad.example");
    f.server.WaitRebuilds();
}

TEST(APIIntel, SettingsChangeTogetherOrNotAtAll) {
    ApiFixture f({.intel = true, .ai = true});
    auto put = [&](std::string b) { return f.Admin("PUT", "/api/intel/config", std::move(b)); };

    // An auto-block threshold below the reporting threshold is raised to meet it, so 80 comes back
    // as 90.
    auto raised = body(put(R"({"intel":{"mode":"auto-block","threshold":90,"auto_block_threshold":80}})"));
    EXPECT_EQ(raised["intel"]["threshold"], 90);
    EXPECT_EQ(raised["intel"]["auto_block_threshold"], 90);

    auto keyed = body(put(R"({"ai":{"provider":"openai","api_key":"sk-secret"}})"));
    EXPECT_EQ(keyed["ai"]["has_api_key"], true);
    // A blank key means keep the saved one, so a form that never shows the key can be sent back
    // without losing it.
    auto kept = put(R"({"ai":{"provider":"openai","api_key":"  "}})");
    EXPECT_EQ(body(kept)["ai"]["has_api_key"], true);
    EXPECT_THAT(kept.body, ::testing::Not(HasSubstr("sk-secret")));

    // A refused provider leaves the engine's half unchanged too.
    auto refused = put(R"({"intel":{"mode":"off"},"ai":{"provider":"skynet"}})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_THAT(refused.body, HasSubstr("unsupported AI provider"));
    // The refused body asked for "off"; the mode is still the one set by the first request.
    EXPECT_EQ(f.engine->Config().Mode, "auto-block");
    // A value of the wrong type is refused, not converted.
    EXPECT_EQ(put(R"({"intel":{"mode":5}})").status, 400);

    // The flag sits beside "ai", not inside it, and reaches the analyst only when an "ai" object
    // comes with it.
    put(R"({"ai":{"provider":"openai"},"clear_api_key":true})");
    EXPECT_EQ(body(f.Admin("GET", "/api/intel/config"))["ai"]["has_api_key"], false);
}

TEST(APIIntel, ProviderTestSendsTheKeyOnlyWhereItWasSaved) {
    ApiFixture f({.ai = true});
    // Two servers tell apart the address the key was saved for from one that is merely named in a
    // test request.
    wardlet::testing::FakeAIProvider saved, other;
    saved.ReplyText("pong");
    other.ReplyText("pong");

    auto empty = f.Admin("POST", "/api/intel/test");
    EXPECT_EQ(empty.status, 502);  // disabled is stored

    ASSERT_EQ(f.Admin("PUT", "/api/intel/config",
                      R"({"ai":{"provider":"openai","base_url":")" + saved.URL() + R"(","api_key":"sk-secret"}})")
                  .status,
              200);
    // With no body the stored settings are tried, key included.
    auto stored = f.Admin("POST", "/api/intel/test");
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(body(stored)["reply"], "pong");
    ASSERT_EQ(saved.Requests().size(), 1u);
    EXPECT_EQ(saved.Requests()[0].headers.Get("Authorization"), "Bearer sk-secret");

    struct Row {
        const char* name;
        std::string body;
    };
    // Each row names an address the key was not saved for, and the second changes the provider too
    // and sends a blank key. The saved key must not be filled in, so both fail for want of one.
    const Row rows[] = {
        {"new base URL", R"({"provider":"openai","base_url":")" + other.URL() + R"("})"},
        {"new provider", R"({"provider":"anthropic","base_url":")" + other.URL() + R"(","api_key":" "})"},
    };
    for (const auto& row : rows) {
        auto r = f.Admin("POST", "/api/intel/test", row.body);
        EXPECT_EQ(r.status, 502) << row.name;
        EXPECT_THAT(r.body, HasSubstr("requires an API key")) << row.name;
    }
    // Looks for the key in both places it could travel: OpenAI takes it in Authorization and
    // Anthropic in x-api-key.
    for (const auto& req : other.Requests()) {
        EXPECT_EQ(req.headers.Get("Authorization"), "");
        EXPECT_EQ(req.headers.Get("x-api-key"), "");
    }
    // Still the one request from the stored test, so neither row fell back to the saved address.
    EXPECT_EQ(saved.Requests().size(), 1u);
}

TEST(APIIntel, ExplainAndDigest) {
    ApiFixture f({.ai = true});
    auto explain = [&](std::string b) { return f.Admin("POST", "/api/ai/explain", std::move(b)); };
    struct Row {
        const char* name;
        const char* body;
        int status;
        const char* text;
    };
    // With no provider set, these show the order of checks: the domain and the query type are
    // looked at before the provider, so their errors win over the 428. An empty domain is an
    // ordinary analyst failure, hence 502, while a bad query type is singled out as 400.
    const Row unconfigured[] = {
        {"no provider", R"({"domain":"a.example"})", 428, nullptr},
        {"empty domain", R"({"domain":" "})", 502, "domain is required\n"},
        {"bad query type", R"({"domain":"a.example","qtype":"NOPE"})", 400, nullptr},
        {"bad json", "[", 400, nullptr},
    };
    for (const auto& row : unconfigured) {
        auto r = explain(row.body);
        EXPECT_EQ(r.status, row.status) << row.name << ": " << r.body;
        if (row.text) {
            EXPECT_EQ(r.body, row.text) << row.name;
        }
    }
    EXPECT_EQ(f.Admin("POST", "/api/ai/digest").status, 428);

    wardlet::testing::FakeAIProvider provider;
    // This provider is accepted without an API key, so the fake's address is enough to configure
    // it.
    ASSERT_EQ(f.Admin("PUT", "/api/intel/config", R"({"ai":{"provider":"ollama","base_url":")" + provider.URL() + R"("}})")
                  .status,
              200);
    EXPECT_EQ(explain(R"({"domain":""})").body, "domain is required\n");
    provider.ReplyText(R"({"summary":"A tracker.","risk_level":"tracker","confidence":70})");
    auto e = explain(R"({"domain":"a.example"})");
    ASSERT_EQ(e.status, 200) << e.body;
    EXPECT_EQ(body(e)["domain"], "a.example");
    EXPECT_EQ(body(e)["cached"], false);
    // The same question again is answered from the analyst's cache, as refresh was not asked for.
    EXPECT_EQ(body(explain(R"({"domain":"a.example"})"))["cached"], true);

    provider.ReplyText(R"({"headline":"Quiet.","risk_posture":"low","highlights":[],"recommendations":[]})");
    auto d = f.Admin("POST", "/api/ai/digest?hours=200");
    ASSERT_EQ(d.status, 200) << d.body;
    // 200 is over the digest's limit of 168 hours, so the period falls back to 24.
    EXPECT_EQ(body(d)["period_hours"], 24);
    provider.Raw(500, "down");
    // The earlier digest covered the same 24 hours, yet this request reaches the failing provider,
    // so a digest is not served from a previous one.
    EXPECT_EQ(f.Admin("POST", "/api/ai/digest").status, 502);
}

// A provider call in flight ends when its caller hangs up or the server
// stops, and the next call finds the workers free.
TEST(APIIntel, ProviderCallsEndWithTheirCaller) {
    ApiFixture f({.ai = true});
    wardlet::testing::FakeAIProvider provider;
    ASSERT_EQ(f.Admin("PUT", "/api/intel/config", R"({"ai":{"provider":"ollama","base_url":")" + provider.URL() + R"("}})")
                  .status,
              200);
    const std::string admin = std::string("Bearer ") + kAdminToken;
    // One call for each route that hands its work to the AI workers. The "{}" names no provider,
    // so the test route uses the stored one and reaches the same fake.
    const Sent calls[] = {
        {.method = "POST", .target = "/api/ai/explain", .body = R"({"domain":"a.example"})", .auth = admin},
        {.method = "POST", .target = "/api/ai/digest", .auth = admin},
        {.method = "POST", .target = "/api/intel/test", .body = "{}", .auth = admin},
    };
    provider.Stall();
    std::size_t held = 0;
    for (const auto& s : calls) {
        auto slot = std::make_shared<net::AnswerSlot>();
        // Served through a bare slot because the fixture's Admin returns the finished response,
        // which would not come while the provider stalls.
        f.server.Serve(ApiFixture::request(s), net::Responder(slot));
        ++held;
        // The first number is how many calls have stalled so far, the second how many of them have
        // ended. For the second route this waits for 2 and 1: its call has arrived and only the
        // earlier one is over. After the hang-up it waits for 2 and 2.
        ASSERT_TRUE(provider.WaitStalled(held, held - 1, 10s)) << s.target;
        slot->Abandon();  // what the connection does when its peer closes
        EXPECT_TRUE(provider.WaitStalled(held, held, 10s)) << s.target;
    }
    provider.ReplyText(R"({"summary":"A tracker.","risk_level":"tracker","confidence":70})");
    // Would not succeed if the abandoned calls still held the workers. It asks about another
    // domain, so a.example stays out of the cache and the next call has to go to the provider.
    EXPECT_EQ(f.Admin("POST", "/api/ai/explain", R"({"domain":"b.example"})").status, 200);

    provider.Stall();
    auto waiting = std::make_shared<net::AnswerSlot>();
    f.server.Serve(ApiFixture::request(calls[0]), net::Responder(waiting));
    ASSERT_TRUE(provider.WaitStalled(held + 1, held, 10s));
    f.server.Stop();
    // Stopping the server cancels the call but still answers the waiting caller, because the job
    // responds whatever its work returned.
    auto answer = waiting->Take();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->head.status, 502);
    EXPECT_THAT(answer->head.body, HasSubstr("context canceled"));
    EXPECT_TRUE(provider.WaitStalled(held + 1, held + 1, 10s));
}

// Asks the server for its limits directly, so no oversized body has to be sent. The prepared
// answer is 400 rather than HTTP's 413.
TEST(APIIntel, BodiesOverTheirCapAreBadRequests) {
    ApiFixture f({.intel = true, .ai = true});
    struct Row {
        const char* method;
        const char* target;
        std::size_t cap;
    };
    // The digest route is absent: its handler takes its input from the query and does not read a
    // body.
    const Row rows[] = {
        {"POST", "/api/intel/events/1/action", 4096},
        {"PUT", "/api/intel/config", 16384},
        {"POST", "/api/intel/test", 8192},
        {"POST", "/api/ai/explain", 4096},
    };
    for (const auto& row : rows) {
        auto limit = f.server.BodyLimit(ApiFixture::request(
            {.method = row.method, .target = row.target, .body = "{}", .auth = std::string("Bearer ") + kAdminToken}));
        EXPECT_EQ(limit.maxBytes, row.cap) << row.target;
        ASSERT_TRUE(limit.overLimit) << row.target;
        EXPECT_EQ(limit.overLimit->status, 400) << row.target;
    }
}

// Settings, the provider test and the digest are for admins, while explain is open to an enrolled
// client.
TEST(APIIntel, AccessLevels) {
    ApiFixture f({.intel = true, .ai = true});
    const std::string auth = clientToken(f);
    using Route = std::pair<const char*, const char*>;
    for (auto [method, target] : {Route{"GET", "/api/intel/config"}, Route{"PUT", "/api/intel/config"},
                                  Route{"POST", "/api/intel/test"}, Route{"POST", "/api/ai/digest"}}) {
        auto r = f.Serve({.method = method, .target = target, .body = "{}", .auth = auth});
        EXPECT_EQ(r.status, 403) << target;
    }
    // The 428 shows that the client got past the access check as far as the analyst, which has no
    // provider set here.
    EXPECT_EQ(f.Serve({.method = "POST", .target = "/api/ai/explain", .body = R"({"domain":"a.example"})", .auth = auth})
                  .status,
              428);
}

}  // namespace
}  // namespace wardlet::api
