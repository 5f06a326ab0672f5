/*
 * Exercises the libcurl client against local servers, so the tests need no outside network. Most
 * requests go through a small helper that collects the body, while tests that need their own
 * context or sink call Get directly. Between them they cover plain and conditional answers,
 * connection limits, redirects, proxy choice and pinned names, early stops and URL normalising.
 */
#include "net/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/fake_download_server.hpp"
#include "testing/stalled_listener.hpp"

namespace wardlet::net {
namespace {

// Appends to body without clearing it, so a test that reuses the string clears it before checking
// the next answer. The sink returns true throughout and so never ends a transfer.
Result<HttpHead> get(HttpClient& c, const std::string& url, std::string& body,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    return c.Get(HttpGet{url, std::move(headers), {}}, [&](const HttpHead&, std::string_view s) {
        body.append(s);
        return true;
    });
}

TEST(HttpClient, StatusHeadersAndBody) {
    testing::FakeDownloadServer server;
    server.route("/a", {.body = "hello", .headers = {{"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}},
                        .etag = "\"v1\""});
    CurlHttpClient client;
    std::string body;
    auto head = get(client, server.url("/a"), body);
    ASSERT_TRUE(head) << head.error().message();
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(body, "hello");
    // The lookup ignores case: the name asked for here is lower-case, however the server spells
    // it.
    EXPECT_EQ(head->header("etag"), "\"v1\"");
    EXPECT_EQ(head->header("last-modified"), "Mon, 01 Jan 2024 00:00:00 GMT");

    body.clear();
    // Sends back the tag from the first answer. The resulting 304 is still a successful Result,
    // because Get fails on transport errors and not on statuses.
    head = get(client, server.url("/a"), body, {{"If-None-Match", "\"v1\""}});
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 304);
    EXPECT_EQ(server.requestsFor("/a").back().headers["if-none-match"], "\"v1\"");
}

// A connection attempt gives up at its own limit (10 s unless set), long
// before the request's deadline.
TEST(HttpClient, AConnectionAttemptGivesUpAtItsOwnLimit) {
    EXPECT_EQ(CurlHttpClient::Options{}.connectTimeout, std::chrono::seconds(10));
    // The test relies on a connection to this port staying pending, so that the connect limit is
    // what ends the attempt.
    testing::StalledListener stalled;
    CurlHttpClient client(CurlHttpClient::Options{.connectTimeout = std::chrono::milliseconds(300)});
    auto head = client.Get(HttpGet{"http://127.0.0.1:" + std::to_string(stalled.port()) + "/l.txt", {},
                                   base::Context{}.withTimeout(std::chrono::seconds(60))},
                           [](const HttpHead&, std::string_view) { return true; });
    ASSERT_FALSE(head);
    // The text comes from libcurl's error buffer. The pattern accepts 300 to 399 ms, which leaves
    // some slack above the 300 ms limit but rules out the 60 s deadline.
    EXPECT_THAT(head.error().message(), ::testing::ContainsRegex("after 3[0-9][0-9] ms"));
}

TEST(HttpClient, RedirectsOnlyToHttp) {
    testing::FakeDownloadServer server;
    server.route("/final", {.body = "done"});
    server.route("/hop", {.status = 302, .headers = {{"Location", server.url("/final")}}});
    server.route("/ftp", {.status = 302, .headers = {{"Location", "ftp://127.0.0.1/x"}}});
    server.route("/file", {.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
    CurlHttpClient client;
    std::string body;
    auto head = get(client, server.url("/hop"), body);
    ASSERT_TRUE(head) << head.error().message();
    // The status is that of the last answer, not the 302 that led to it.
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(body, "done");
    // Here the first request is plain http and succeeds; it is the Location that libcurl refuses,
    // so Get fails and the sink receives nothing.
    for (const char* path : {"/ftp", "/file"}) {
        body.clear();
        EXPECT_FALSE(get(client, server.url(path), body)) << path;
        EXPECT_TRUE(body.empty()) << path;
    }
    body.clear();
    // Asked for directly, a file URL is already turned down by splitURL, before a handle is
    // created.
    EXPECT_FALSE(get(client, "file:///etc/passwd", body));
}

TEST(HttpClient, LoopbackIgnoresProxyAndPinsNames) {
    testing::FakeDownloadServer server;
    server.route("/a", {.body = "x"});
    // A proxy that does not exist: used, it would fail the request.
    ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    // The resolver gives each of its three possible answers: an error for missing.test, one
    // address for lists.test, and an empty list for other names, which leaves them to the usual
    // lookup.
    CurlHttpClient client(CurlHttpClient::Options{
        .resolve = [](const std::string& host, int) -> Result<std::vector<std::string>> {
            if (host == "missing.test") return fail("lookup missing.test: no such host");
            return host == "lists.test" ? std::vector<std::string>{"127.0.0.1"}
                                        : std::vector<std::string>{};
        }});
    std::string body;
    auto direct = get(client, server.url("/a"), body);
    EXPECT_TRUE(direct) << direct.error().message();
    // A name goes through the proxy from the upper-case variable (which
    // libcurl alone would ignore), so it fails against the dead proxy.
    auto proxied = get(client, "http://lists.test:" + std::to_string(server.port()) + "/a", body);
    EXPECT_FALSE(proxied);
    ::setenv("NO_PROXY", "lists.test", 1);
    body.clear();
    auto pinned = get(client, "http://lists.test:" + std::to_string(server.port()) + "/a", body);
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("NO_PROXY");
    // Checked only after both variables are unset: a failing ASSERT_TRUE returns at once and would
    // leave them in place for later tests.
    ASSERT_TRUE(pinned) << pinned.error().message();
    EXPECT_EQ(body, "x");
    // A failed lookup fails the request; the system resolver is never asked.
    auto missing = get(client, "http://missing.test:" + std::to_string(server.port()) + "/a", body);
    ASSERT_FALSE(missing);
    // The resolver's own message is kept inside the error that Get returns.
    EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("lookup missing.test: no such host"));
}

TEST(HttpClient, DeadlineAndSinkStop) {
    testing::FakeDownloadServer server;
    server.route("/big", {.fillBytes = 1 << 20});
    CurlHttpClient client;
    std::size_t got = 0;
    auto head = client.Get(HttpGet{server.url("/big"), {}, {}}, [&](const HttpHead&, std::string_view s) {
        got += s.size();
        // Turns false once 1000 bytes or more have come in, far short of the 1048576 on offer, and
        // the stop surfaces as an error.
        return got < 1000;
    });
    EXPECT_FALSE(head);
    base::Context past;
    // One second in the past leaves a negative remainder, so Get fails before any connection is
    // made.
    past.deadline = base::Context::Clock::now() - std::chrono::seconds(1);
    std::string body;
    auto late = client.Get(HttpGet{server.url("/big"), {}, past},
                           [&](const HttpHead&, std::string_view) { return true; });
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().message().find("deadline"), std::string::npos);
}

TEST(HttpClient, NormaliseURL) {
    EXPECT_EQ(normaliseHttpURL("HTTPS://dl.example/a"), "https://dl.example/a");
    // libcurl's parser could take "a" as the host here; splitURL sees an empty one and refuses.
    EXPECT_FALSE(normaliseHttpURL("https:///a"));
    EXPECT_FALSE(normaliseHttpURL("ftp://dl.example/a"));
    EXPECT_FALSE(normaliseHttpURL("dl.example/a"));
    // This one passes splitURL, which only wants a non-empty host, and is rejected by curl_url_set
    // because of the space.
    EXPECT_FALSE(normaliseHttpURL("http://a b.example/"));
}

}  // namespace
}  // namespace wardlet::net
