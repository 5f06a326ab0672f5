// Rule texts that name nothing or carry control bytes are refused wherever a
// rule enters: the API, an import and a replica's bundle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/replica.hpp"
#include "api/testing/api_fixture.hpp"
#include "api/testing/fake_http_client.hpp"
#include "base/json.hpp"

namespace wardlet::api {
namespace {

using ::testing::HasSubstr;
using testing::ApiFixture;
using testing::FakeHttpClient;
using testing::FakeReply;

// Compared with the whole response body, so these two texts must change together with the API's
// messages.
constexpr const char* kExact = "enter a domain like example.com, a wildcard like *.example.com, or a /regex/";
constexpr const char* kLength = "rule must be 1-256 characters";

// The error text is checked only for the API; the import and bundle tests look at whether the rule
// was kept out.
struct Bad {
    const char* name;
    std::string domain;
    const char* error;
};

// The NUL row passes its length, 3 + 1 + 8 = 12, because a string built from the bare literal
// would end at "ads".
const Bad kBad[] = {
    {"the root", ".", kLength},
    {"NUL", std::string("ads\0.example", 12), kExact},
    {"line feed", "ads.example\nevil.example", kExact},
    {"escape byte", "ads\x1b.example", kExact},
};

// Goes through the JSON library so that control bytes are escaped; pasted in raw, they would make
// the document itself invalid and the rule check would not be reached.
std::string ruleJson(const std::string& domain) {
    return base::dumpJson(base::Json{{"domain", domain}, {"kind", "deny"}, {"global", true}});
}

TEST(APIRuleText, RefusedByTheAPI) {
    ApiFixture f;
    for (const auto& b : kBad) {
        auto r = f.Admin("POST", "/api/rules", ruleJson(b.domain));
        EXPECT_EQ(r.status, 400) << b.name;
        EXPECT_EQ(r.body, std::string(b.error) + "\n") << b.name;
    }
    EXPECT_TRUE(f.Store().Rules().value().empty());
}

// Unlike a single POST, an import with a bad rule still answers 200 and lists that rule under
// "invalid" instead of adding it.
TEST(APIRuleText, RefusedInAnImport) {
    ApiFixture f;
    for (const auto& b : kBad) {
        auto doc = R"({"format":"wardlet-export","version":1,"rules":[)" + ruleJson(b.domain) + "]}";
        auto r = f.Admin("POST", "/api/import", doc);
        ASSERT_EQ(r.status, 200) << b.name << ": " << r.body;
        auto j = base::Json::parse(r.body);
        EXPECT_EQ(j["rules"]["added"], 0) << b.name;
        ASSERT_EQ(j["rules"]["invalid"].size(), 1u) << b.name;
    }
    EXPECT_TRUE(f.Store().Rules().value().empty());
    f.server.WaitRebuilds();
}

// Bad rules are appended behind one good rule taken from a real bundle. The round must succeed
// with only the good one stored: an unusable rule is left out and does not fail the whole bundle.
TEST(APIRuleText, RefusedInAReplicasBundle) {
    ApiFixture primary;
    ASSERT_EQ(primary.Admin("POST", "/api/rules", ruleJson("ok.example")).status, 200);
    const auto admin = std::string("Bearer ") + testing::kAdminToken;
    auto bundle =
        base::Json::parse(primary.Serve({.method = "GET", .target = "/api/sync/bundle", .auth = admin}).body);
    for (const auto& b : kBad) bundle["rules"].push_back(base::Json::parse(ruleJson(b.domain)));
    const std::string body = base::dumpJson(bundle);

    ApiFixture replica;
    FakeHttpClient client([&](const net::HttpGet&) { return FakeReply{.status = 200, .body = body}; });
    ReplicaSyncer syncer({.PrimaryURL = "http://primary.test", .Client = client, .Store = &replica.Store()});
    auto r = syncer.SyncOnce({});
    ASSERT_TRUE(r) << r.error().message();
    auto rules = replica.Store().Rules();
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->size(), 1u);
    EXPECT_EQ((*rules)[0].Domain, "ok.example");
    primary.server.WaitRebuilds();
}

}  // namespace
}  // namespace wardlet::api
