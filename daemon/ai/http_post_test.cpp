#include "ai/http_post.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/stalled_listener.hpp"

namespace wardlet::ai {
namespace {

// A provider's address that drops the connection attempt is given up on at
// the attempt's own limit (10 s unless set), not at the request's deadline.
TEST(CurlPostClient, AConnectionAttemptGivesUpAtItsOwnLimit) {
    EXPECT_EQ(CurlPostClient::Options{}.connectTimeout, std::chrono::seconds(10));
    testing::StalledListener stalled;
    CurlPostClient client(CurlPostClient::Options{.connectTimeout = std::chrono::milliseconds(300)});
    auto reply = client.Post(PostRequest{.url = "http://127.0.0.1:" + std::to_string(stalled.port()) + "/v1",
                                         .body = "{}",
                                         .ctx = Context{}.withTimeout(std::chrono::seconds(60))});
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error().message(), ::testing::ContainsRegex("after 3[0-9][0-9] ms"));
}

}  // namespace
}  // namespace wardlet::ai
