/*
 * Drives the export and import routes in-process, over the fixture's real store, as an admin would
 * call them. The first test takes the export as a snapshot of the policy and compares it before a
 * dry run, after it and after a real import of the same document. The second sends documents that
 * fail one check at a time, then looks at the body limit and the include parameter. Both wait for
 * the server's rebuilds before the fixture is torn down.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/api_fixture.hpp"
#include "base/json.hpp"

namespace wardlet::api {
namespace {

using ::testing::HasSubstr;
using testing::ApiFixture;

// One good and one bad entry among both the lists and the rules, so a report must show one added
// and one invalid for each.
const char* const kDoc = R"({"format":"wardlet-export","version":1,
  "lists":[{"url":"https://lists.example/ads.txt","enabled":true},{"url":"ftp://lists.example/x.txt","enabled":true}],
  "rules":[{"domain":"ads.example","kind":"deny","global":true},{"domain":"bad domain","kind":"deny","global":true}],
  "clients":[{"id":"c0ffee0000000001","name":"Mac","ips":["192.0.2.9"]}]})";

// What an import may change, as the export shows it.
std::string policy(ApiFixture& f) {
    auto j = base::Json::parse(f.Admin("GET", "/api/export").body);
    // Two exports of the same policy may differ in their export time, which would spoil the
    // comparison.
    j.erase("exported_at");
    return j.dump();
}

TEST(APITransfer, DryRunChangesNothing) {
    ApiFixture f;
    const std::string before = policy(f);
    auto dry = f.Admin("POST", "/api/import?dry_run=1", kDoc);
    ASSERT_EQ(dry.status, 200) << dry.body;
    auto j = base::Json::parse(dry.body);
    EXPECT_EQ(j["dry_run"], true);
    EXPECT_EQ(j["lists"]["added"], 1);
    EXPECT_EQ(j["lists"]["invalid"], base::Json::array({"ftp://lists.example/x.txt"}));
    EXPECT_EQ(j["rules"]["added"], 1);
    ASSERT_EQ(j["rules"]["invalid"].size(), 1u);
    EXPECT_EQ(j["rules"]["invalid"][0]["domain"], "bad domain");
    EXPECT_EQ(policy(f), before);

    auto real = f.Admin("POST", "/api/import?dry_run=true", kDoc);  // only "1" means a dry run
    ASSERT_EQ(real.status, 200) << real.body;
    EXPECT_EQ(base::Json::parse(real.body)["dry_run"], false);
    const std::string after = policy(f);
    EXPECT_NE(after, before);
    EXPECT_THAT(after, HasSubstr("ads.example"));
    EXPECT_THAT(after, HasSubstr("https://lists.example/ads.txt"));
    // The refused list was reported as invalid and must not reach the store either.
    EXPECT_THAT(after, ::testing::Not(HasSubstr("ftp://")));
    f.server.WaitRebuilds();
}

TEST(APITransfer, DocumentChecks) {
    ApiFixture f;
    struct Row {
        const char* name;
        std::string body;
        int status;
        std::string text;  // prefix
    };
    // The last row leaves the format out and is still accepted; its answer is a JSON report, hence
    // the opening brace.
    const Row rows[] = {
        {"not JSON", "{", 400, "not valid JSON: "},
        {"another format", R"({"format":"other-export","version":1})", 400, "not a Wardlet export\n"},
        {"newer version", R"({"format":"wardlet-export","version":2})", 400,
         "export version 2 is newer than this server understands (1)\n"},
        {"format left out", R"({"version":1})", 200, "{"},
    };
    for (const auto& row : rows) {
        auto r = f.Admin("POST", "/api/import", row.body);
        EXPECT_EQ(r.status, row.status) << row.name;
        EXPECT_THAT(r.body, ::testing::StartsWith(row.text)) << row.name;
    }
    auto limit = f.server.BodyLimit(ApiFixture::request(
        {.method = "POST", .target = "/api/import", .body = "{}", .auth = std::string("Bearer ") + testing::kAdminToken}));
    // 8 << 20 is 8,388,608 bytes, or 8 MiB.
    EXPECT_EQ(limit.maxBytes, 8u << 20);
    // One unknown name refuses the whole request, even beside a valid one.
    EXPECT_EQ(f.Admin("GET", "/api/export?include=lists,bogus").body, "include may contain lists and rules\n");
    f.server.WaitRebuilds();
}

}  // namespace
}  // namespace wardlet::api
