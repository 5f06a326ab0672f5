/*
 * Drives enrollment through the served routes, with the fixture's clock moved by hand so that rate
 * limits and expiry are tested without waiting. The tests cover the early refusals, direct issue,
 * approval and pickup, ageing and the limit on pending requests. Most steps depend on the ones
 * before them, because attempts, pending entries and tokens stay in the fixture; a new fixture
 * starts empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "api/testing/api_fixture.hpp"
#include "base/json.hpp"

namespace wardlet::api {
namespace {

using ::testing::MatchesRegex;
using testing::ApiFixture;
using Sent = ApiFixture::Sent;

constexpr const char* kID = "c0ffee0000000001";
// The route's usage text with the newline that error replies end in.
const std::string kUsage = R"(send {"id": "<8-64 hex chars>", "name": "..."})" "\n";

// The name is sent with spaces around it, so finding "Mac" stored shows that it was trimmed.
// Doubled braces stand for single ones in the format string.
net::Response enroll(ApiFixture& f, std::string id, std::string peer = "192.0.2.9") {
    return f.Serve({.method = "POST", .target = "/api/enroll",
                    .body = fmt::format(R"({{"id":"{}","name":"  Mac  "}})", id), .peer = std::move(peer)});
}

// The rows follow the order of the route's checks. Without an API token even the body "{}" gets
// the token message, as that check comes first; the "off" row needs a valid id to get past the
// usage check.
TEST(APIEnroll, RefusalsBeforeAnyState) {
    struct Row {
        const char* name;
        std::string token;
        std::string mode;
        std::string body;
        int status;
        std::string text;
    };
    const Row rows[] = {
        {"no API token", "", "auto", "{}", 400, "this server does not use tokens\n"},
        {"7 characters", "t0123456789abcdef", "auto", R"({"id":"abcdef0"})", 400, kUsage},
        {"65 characters", "t0123456789abcdef", "auto", R"({"id":")" + std::string(65, 'a') + "\"}", 400, kUsage},
        {"upper-case hex", "t0123456789abcdef", "auto", R"({"id":"ABCDEF0123"})", 400, kUsage},
        {"not JSON", "t0123456789abcdef", "auto", "id=abcdef0123", 400, kUsage},
        {"off", "t0123456789abcdef", "off", R"({"id":"abcdef0123"})", 403,
         "enrollment is disabled; ask the admin for a token\n"},
    };
    for (const auto& row : rows) {
        ApiFixture f({.token = row.token, .enrollMode = row.mode});
        auto r = f.Serve({.method = "POST", .target = "/api/enroll", .body = row.body});
        EXPECT_EQ(r.status, row.status) << row.name;
        EXPECT_EQ(r.body, row.text) << row.name;
    }
    ApiFixture f;
    // Asks for the limit directly instead of sending a large body: 4096 bytes, and beyond that the
    // same usage text as for a malformed request.
    auto big = f.server.BodyLimit(ApiFixture::request({.method = "POST", .target = "/api/enroll", .body = "{}"}));
    EXPECT_EQ(big.maxBytes, 4096u);
    ASSERT_TRUE(big.overLimit);
    EXPECT_EQ(big.overLimit->body, kUsage);
}

// Follows one id through direct issue: a token, then "slow down", then "already enrolled", then
// "revoked".
TEST(APIEnroll, AutoIssuesOnceAndLimitsTheRate) {
    ApiFixture f;
    auto first = enroll(f, kID);
    ASSERT_EQ(first.status, 200);
    auto j = base::Json::parse(first.body);
    EXPECT_THAT(j["token"].get<std::string>(), MatchesRegex("wt_[0-9a-f]{48}"));
    EXPECT_EQ(j["client_id"], kID);
    EXPECT_EQ(f.Store().ClientName(kID), "Mac");
    // The clock has not moved, so the rate limit answers before the route looks at the token
    // already issued.
    EXPECT_EQ(enroll(f, kID).body, "slow down\n");
    EXPECT_EQ(enroll(f, "c0ffee0000000002", "192.0.2.10").status, 200);  // another address is not slowed
    // Exactly 3 s is enough, because the route refuses only gaps shorter than that.
    f.clock.Advance(std::chrono::seconds(3));
    auto again = enroll(f, kID);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, "already enrolled; ask the admin to issue a new token\n");
    // The id still has its token, so the changed answer shows that revocation is checked before
    // "already enrolled".
    ASSERT_TRUE(f.Store().SetRevoked(kID, true));
    f.clock.Advance(std::chrono::seconds(3));
    EXPECT_EQ(enroll(f, kID).body, "access was revoked by the admin\n");
}

// The two bytes C3 A9 are one character. After 63 letters it would end at byte 65, so it is
// dropped whole and 63 bytes remain; after 62 it ends at byte 64 and stays, and the "!" behind it
// is cut.
TEST(APIEnroll, TheNameIsCutTo64BytesOfWholeCharacters) {
    struct Row {
        const char* name;
        std::string sent;
        std::string stored;
    };
    const Row rows[] = {
        {"100 bytes", std::string(100, 'm'), std::string(64, 'm')},
        {"a character across byte 64", std::string(63, 'm') + "\xC3\xA9", std::string(63, 'm')},
        {"a character ending at byte 64", std::string(62, 'm') + "\xC3\xA9!", std::string(62, 'm') + "\xC3\xA9"},
    };
    for (const auto& r : rows) {
        ApiFixture f;
        auto body = base::Json{{"id", kID}, {"name", r.sent}}.dump();
        ASSERT_EQ(f.Serve({.method = "POST", .target = "/api/enroll", .body = body}).status, 200) << r.name;
        EXPECT_EQ(f.Store().ClientName(kID), r.stored) << r.name;
    }
}

// Goes through approval with two addresses, the one that asked and another that repeats its id
// before and after the approval.
TEST(APIEnroll, ApprovalPickupOnlyFromTheAskingAddress) {
    ApiFixture f({.enrollMode = "approve"});
    EXPECT_EQ(enroll(f, kID).status, 202);
    // The request that was just answered with 202 counted as an attempt, so polling in the same
    // instant is refused while nothing is approved yet.
    EXPECT_EQ(enroll(f, kID).status, 429);
    f.clock.Advance(std::chrono::seconds(3));
    EXPECT_EQ(enroll(f, kID).body, "{\"status\":\"pending\"}\n");
    auto list = base::Json::parse(f.Admin("GET", "/api/enrollments").body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["ip"], "192.0.2.9");
    EXPECT_EQ(list[0]["name"], "Mac");
    // Another host repeating the pending id cannot take it over.
    auto taker = enroll(f, kID, "192.0.2.66");
    EXPECT_EQ(taker.status, 409);
    EXPECT_EQ(taker.body, "enrollment pending from another address\n");
    // The refusal must also leave the entry untouched: still one, still with the first address.
    list = base::Json::parse(f.Admin("GET", "/api/enrollments").body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["ip"], "192.0.2.9");
    // The other address has just used up an attempt; without this step its next request would get
    // 429 and not the 409 expected below.
    f.clock.Advance(std::chrono::seconds(3));

    EXPECT_EQ(f.Admin("POST", std::string("/api/enrollments/") + kID + "/approve").status, 204);
    EXPECT_EQ(f.Admin("GET", "/api/enrollments").body, "[]\n");
    // Another address asking for the id gets no token; it is counted as an attempt.
    auto stranger = enroll(f, kID, "192.0.2.66");
    // The approval removed the pending entry and issued a token, so this 409 means "already
    // enrolled". The waiting token stays in place for the address that asked.
    EXPECT_EQ(stranger.status, 409);
    auto picked = enroll(f, kID);  // within 3 s of the last attempt: never slowed down
    ASSERT_EQ(picked.status, 200);
    EXPECT_EQ(base::Json::parse(picked.body)["client_id"], kID);
    f.clock.Advance(std::chrono::seconds(3));
    // The token was handed out once, so the same address now gets the ordinary answer for an
    // enrolled id.
    EXPECT_EQ(enroll(f, kID).status, 409);
}

// Each limit is tried at its exact value and one second later: an entry exactly as old as the
// limit survives the sweep. A swept request gives 404 on approval. A swept token gives 409 on
// pickup, since the store still counts the id as enrolled.
TEST(APIEnroll, SweepsOnTheClock) {
    struct Row {
        const char* name;
        std::chrono::seconds wait;  // after the request (pending) or the approval (waiting token)
        bool approve;
        int status;  // of approving (pending rows) or picking up (waiting rows)
    };
    const Row rows[] = {
        {"pending for an hour", std::chrono::hours(1), false, 204},
        {"pending past an hour", std::chrono::hours(1) + std::chrono::seconds(1), false, 404},
        {"token waits 10 minutes", std::chrono::minutes(10), true, 200},
        {"token gone after 10 minutes", std::chrono::minutes(10) + std::chrono::seconds(1), true, 409},
    };
    for (const auto& row : rows) {
        ApiFixture f({.enrollMode = "approve"});
        ASSERT_EQ(enroll(f, kID).status, 202) << row.name;
        const std::string approve = std::string("/api/enrollments/") + kID + "/approve";
        // Pending rows wait and then approve; the others approve first and then wait, as a token's
        // age starts at its approval.
        if (!row.approve) {
            f.clock.Advance(row.wait);
            EXPECT_EQ(f.Admin("POST", approve).status, row.status) << row.name;
            continue;
        }
        ASSERT_EQ(f.Admin("POST", approve).status, 204) << row.name;
        f.clock.Advance(row.wait);
        EXPECT_EQ(enroll(f, kID).status, row.status) << row.name;
    }
}

TEST(APIEnroll, PendingLimitAndDenial) {
    ApiFixture f({.enrollMode = "approve"});
    for (int i = 0; i < 50; ++i) {
        auto id = fmt::format("c0ffee{:010x}", i);
        ASSERT_EQ(enroll(f, id, fmt::format("10.0.{}.{}", i / 200, i % 200 + 1)).status, 202) << id;
    }
    // This id ends in ff, outside the 50 above, so it counts as new and meets the full table.
    auto full = enroll(f, "c0ffee00000000ff", "10.1.0.1");
    EXPECT_EQ(full.status, 429);
    EXPECT_EQ(full.body, "too many pending requests\n");
    f.clock.Advance(std::chrono::seconds(3));
    EXPECT_EQ(enroll(f, fmt::format("c0ffee{:010x}", 0), "10.0.0.1").status, 202);  // a pending id may repeat
    EXPECT_EQ(f.Admin("DELETE", std::string("/api/enrollments/") + fmt::format("c0ffee{:010x}", 0)).status, 204);
    // Denying an id that is not pending is no error.
    EXPECT_EQ(f.Admin("DELETE", "/api/enrollments/nothing00").status, 204);
    // The first denial brought the table down to 49, so the id refused above now fits.
    EXPECT_EQ(enroll(f, "c0ffee00000000ff", "10.1.0.2").status, 202);
    EXPECT_EQ(f.Admin("POST", "/api/clients/nothing00/token").body, "not found\n");
}

}  // namespace
}  // namespace wardlet::api
