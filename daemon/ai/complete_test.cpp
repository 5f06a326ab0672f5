// The provider clients against one fake server that speaks all four wire
// formats, over the real curl client.

#include "ai/complete.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "base/json.hpp"
#include "testing/fake_ai_provider.hpp"
#include "testing/self_signed_tls_server.hpp"

namespace wardlet::ai {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Sends fixed prompts with an empty Context. The expected bodies in the WireRow table contain the
// same two prompts, so change them together.
Result<std::string> complete(HttpPostClient& http, const ProviderConfig& cfg) {
    return Complete(Context{}, &http, "be brief", "hello?", cfg);
}

struct WireRow {
    const char* name;
    const char* provider;
    const char* path;
    const char* authHeader;  // "" when no key may be sent
    const char* authValue;
    const char* body;  // the request body expected, as JSON
    // Lets GoogleTest show the row's name in its output instead of the raw bytes of the struct.
    friend void PrintTo(const WireRow& r, std::ostream* os) { *os << r.name; }
};

class WireTest : public ::testing::TestWithParam<WireRow> {
  protected:
    // Every provider gets a key, Ollama too, so the tests can check that Ollama's request leaves
    // it out.
    ProviderConfig cfg() const { return {GetParam().provider, fake_.URL(), "m1", "k-123"}; }

    testing::FakeAIProvider fake_;
    // Ten seconds, so that a request that hangs fails the test instead of blocking the run.
    CurlPostClient http_{{std::chrono::seconds(10), {}}};
};

TEST_P(WireTest, SendsItsRequestShapeAndReadsTheReply) {
    const auto& row = GetParam();
    // The blanks and the line break around the text check that each provider function trims its
    // result.
    fake_.ReplyText("  fine, thanks \n");
    auto text = complete(http_, cfg());
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, "fine, thanks");

    auto reqs = fake_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, row.path);
    EXPECT_EQ(reqs[0].headers.Get("Content-Type"), "application/json");
    // Both sides are parsed, so spacing is irrelevant, but a missing, extra or changed field
    // fails.
    EXPECT_EQ(base::Json::parse(reqs[0].body), base::Json::parse(row.body));
    // Tests the first character: an empty name starts with the terminating zero and takes the else
    // branch.
    if (*row.authHeader) {
        EXPECT_EQ(reqs[0].headers.Get(row.authHeader), row.authValue);
    } else {
        // Searches every header value, so the key is found even under an unexpected name.
        for (const auto& [k, v] : reqs[0].headers.Fields()) EXPECT_THAT(v, Not(HasSubstr("k-123"))) << k;
    }
    if (std::string_view(row.provider) == "anthropic") {
        EXPECT_EQ(reqs[0].headers.Get("anthropic-version"), "2023-06-01");
    }
}

// The message must look the same for each provider, although Ollama's error is read as a string
// and that of OpenAI and Anthropic as an object. The missing "HTTP" prefix shows that the error
// came in a 2xx reply.
TEST_P(WireTest, ReportsTheProviderErrorWithItsPrefix) {
    fake_.ProviderError("quota exceeded");
    auto text = complete(http_, cfg());
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), std::string(GetParam().provider) + ": quota exceeded");
}

// Asks for 1,048,576 + 1000 bytes. The cut itself is not reported as a transport error; what fails
// is parsing the JSON that it leaves incomplete.
TEST_P(WireTest, CutsAReplyOverOneMebibyteAndFailsToDecodeIt) {
    fake_.Oversize(kMaxReplyBytes + 1000);
    auto text = complete(http_, cfg());
    ASSERT_FALSE(text.has_value());
    EXPECT_THAT(text.error().message(), StartsWith(std::string(GetParam().provider) + " decode: "));
}

// The closing lambda ends each test name with the provider instead of an index, so a single
// provider can be picked with a filter. GoogleTest needs these names to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Providers, WireTest,
    ::testing::Values(
        WireRow{"ollama", "ollama", "/api/chat", "", "",
                R"({"model":"m1","stream":false,"messages":[{"role":"system","content":"be brief"},)"
                R"({"role":"user","content":"hello?"}]})"},
        WireRow{"gemini", "gemini", "/v1beta/interactions", "x-goog-api-key", "k-123",
                R"({"model":"m1","input":"hello?","store":false,"system_instruction":"be brief"})"},
        WireRow{"openai", "openai", "/v1/chat/completions", "Authorization", "Bearer k-123",
                R"({"model":"m1","temperature":0.2,"messages":[{"role":"system","content":"be brief"},)"
                R"({"role":"user","content":"hello?"}]})"},
        WireRow{"anthropic", "anthropic", "/v1/messages", "x-api-key", "k-123",
                R"({"model":"m1","max_tokens":1024,"temperature":0.2,"system":"be brief",)"
                R"("messages":[{"role":"user","content":"hello?"}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompleteTest, MissingKeySendsNothing) {
    testing::FakeAIProvider fake;
    CurlPostClient http({std::chrono::seconds(10), {}});
    // Ollama is not in the list because it works without a key. The key of three blanks shows that
    // blanks count as missing.
    for (const char* p : {"gemini", "openai", "anthropic"}) {
        auto text = complete(http, {p, fake.URL(), "", "   "});
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error().message(), std::string(p) + " requires an API key");
    }
    // One server is shared by the three calls, so this check covers them all.
    EXPECT_TRUE(fake.Requests().empty());
}

TEST(CompleteTest, DisabledIsNotConfiguredAndSendsNothing) {
    testing::FakeAIProvider fake;
    CurlPostClient http({std::chrono::seconds(10), {}});
    auto text = complete(http, {"disabled", "", "", "k"});
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(IsNotConfigured(text.error()));
    // Wrapping keeps the error recognisable, while an error made only from a text, as in the next
    // check, is not. Callers must therefore pass the original on and not rebuild it from its
    // message.
    EXPECT_TRUE(IsNotConfigured(Error::wrap("api", text.error())));
    EXPECT_FALSE(IsNotConfigured(Error("AI provider is not configured")));
    EXPECT_TRUE(fake.Requests().empty());
}

TEST(CompleteTest, NonSuccessStatusCarriesTheStartOfTheTrimmedBody) {
    testing::FakeAIProvider fake;
    CurlPostClient http({std::chrono::seconds(10), {}});
    const std::string body(400, 'e');
    // Three bytes of white space come before the 400 letters. The expected 300 letters show that
    // trimming precedes the cut; the other way round, only 297 would be left.
    fake.Raw(401, "  \n" + body + "\n ");
    auto text = complete(http, {"openai", fake.URL(), "", "k-1"});
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), "HTTP 401: " + body.substr(0, 300));
}

TEST(CompleteTest, KeyEchoedByTheProviderNeverReachesTheError) {
    testing::FakeAIProvider fake;
    CurlPostClient http({std::chrono::seconds(10), {}});
    // With status 401 the key is echoed in the body that postJSON quotes.
    fake.Raw(401, R"({"error":{"message":"Incorrect API key provided: sk-secret-77"}})");
    auto text = complete(http, {"openai", fake.URL(), "", "sk-secret-77"});
    ASSERT_FALSE(text.has_value());
    EXPECT_THAT(text.error().message(), StartsWith("HTTP 401: "));
    EXPECT_THAT(text.error().message(), Not(HasSubstr("sk-secret-77")));

    // Here the key comes inside a decoded provider error, which postJSON never turns into an error
    // text, so the redaction in Complete has to remove it.
    fake.ProviderError("bad key sk-secret-77");
    text = complete(http, {"anthropic", fake.URL(), "", "sk-secret-77"});
    ASSERT_FALSE(text.has_value());
    EXPECT_THAT(text.error().message(), Not(HasSubstr("sk-secret-77")));
}

TEST(CompleteTest, KeyWithALineBreakIsRefusedUnsent) {
    testing::FakeAIProvider fake;
    CurlPostClient http({std::chrono::seconds(10), {}});
    // Sent as it is, the line break would end the header and start a second one. The client
    // refuses the field before sending, and its error names the header without showing the value.
    auto text = complete(http, {"anthropic", fake.URL(), "", "sk-1\r\nX-Injected: 1"});
    ASSERT_FALSE(text.has_value());
    EXPECT_THAT(text.error().message(), HasSubstr("invalid header field \"x-api-key\""));
    EXPECT_THAT(text.error().message(), Not(HasSubstr("sk-1")));
    EXPECT_TRUE(fake.Requests().empty());
}

TEST(CompleteTest, PathPrefixOfTheBaseURLIsKept) {
    testing::FakeAIProvider fake;
    CurlPostClient http({std::chrono::seconds(10), {}});
    fake.ReplyText("ok");
    // The trailing slashes are dropped and the prefix stays. The provider functions rely on this,
    // since they append a path that starts with a slash.
    auto text = complete(http, {"openai", fake.URL() + "/gateway///", "", "k"});
    ASSERT_TRUE(text.has_value()) << text.error().message();
    ASSERT_EQ(fake.Requests().size(), 1u);
    EXPECT_EQ(fake.Requests()[0].path, "/gateway/v1/chat/completions");
}

TEST(CompleteTest, TimesOutOnAStalledProvider) {
    testing::FakeAIProvider fake;
    // The client's own limit of 200 ms ends the wait here, as the Context sets no deadline.
    CurlPostClient http({std::chrono::milliseconds(200), {}});
    fake.Stall();
    auto text = complete(http, {"ollama", fake.URL(), "", ""});
    ASSERT_FALSE(text.has_value());
    EXPECT_THAT(text.error().message(), StartsWith("Post \"" + fake.URL() + "/api/chat\": "));
    EXPECT_THAT(text.error().message(), HasSubstr("timed out"));
}

TEST(CompleteTest, ContextDeadlineBoundsTheRequest) {
    testing::FakeAIProvider fake;
    CurlPostClient http({std::chrono::seconds(30), {}});
    fake.Stall();
    // The client alone would wait 30 seconds, so the 200 ms of the Context come first. Complete is
    // called directly because the helper cannot pass a Context.
    Context ctx = Context{}.withTimeout(std::chrono::milliseconds(200));
    auto text = Complete(ctx, &http, "", "x", {"ollama", fake.URL(), "", ""});
    ASSERT_FALSE(text.has_value());
    EXPECT_THAT(text.error().message(), HasSubstr("timed out"));
}

TEST(CompleteTest, RefusesAPeerWithASelfSignedCertificate) {
    testing::SelfSignedTLSServer tls;
    CurlPostClient http({std::chrono::seconds(10), {}});
    auto text = complete(http, {"openai", tls.URL(), "", "k-tls"});
    ASSERT_FALSE(text.has_value());
    EXPECT_THAT(text.error().message(), HasSubstr("certificate"));
    // At least one connection shows that the client reached the server and failed on its
    // certificate, not earlier. The zero below shows that no request was answered.
    EXPECT_GE(tls.Connections(), 1);
    EXPECT_EQ(tls.RequestsAnswered(), 0);
}

// A loopback port with nothing listening on it.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind lets the system choose a free one; getsockname then reads
    // which. The socket never listens, so connecting to that port is refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(fd);
    // The port is stored in network byte order.
    return ntohs(a.sin_port);
}

TEST(CompleteTest, TransportErrorShowsTheURLWithoutQueryOrUserInformation) {
    CurlPostClient http({std::chrono::seconds(10), {}});
    const std::string host = "127.0.0.1:" + std::to_string(closedPort());
    // The user information and the query must both be missing from the error. The API path is
    // appended behind the query and is dropped with it, which is why the expected URL ends in /p.
    auto text = complete(http, {"ollama", "http://alice:pw@" + host + "/p?token=t1", "", ""});
    ASSERT_FALSE(text.has_value());
    EXPECT_THAT(text.error().message(), StartsWith("Post \"http://" + host + "/p\": "));
    EXPECT_THAT(text.error().message(), Not(HasSubstr("pw")));
    EXPECT_THAT(text.error().message(), Not(HasSubstr("t1")));
}

// The proxy variables are cleared first: through a proxy, the client would connect to the proxy's
// host and not to the one the hook is meant to pin.
TEST(CompleteTest, ResolveHookPinsTheHostAndItsErrorFailsTheRequest) {
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("http_proxy");
    testing::FakeAIProvider fake;
    fake.ReplyText("pinned");
    const std::string port = fake.URL().substr(fake.URL().rfind(':') + 1);
    std::vector<std::string> asked;
    CurlPostClient pinned({std::chrono::seconds(10), [&](const std::string& host, int p) -> Result<std::vector<std::string>> {
                               asked.push_back(host + ":" + std::to_string(p));
                               return std::vector<std::string>{"127.0.0.1"};
                           }});
    // Names under .example are reserved and do not resolve, so a reply proves that the address
    // from the hook was used.
    auto text = complete(pinned, {"ollama", "http://models.example:" + port, "", ""});
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, "pinned");
    // The hook is asked exactly once, with the host and port of the URL.
    EXPECT_EQ(asked, std::vector<std::string>{"models.example:" + port});

    CurlPostClient failing({std::chrono::seconds(10), [](const std::string&, int) -> Result<std::vector<std::string>> {
                                return fail("lookup models.example: no such host");
                            }});
    text = complete(failing, {"ollama", "http://models.example:" + port, "", ""});
    ASSERT_FALSE(text.has_value());
    // The hook's error text is kept whole behind the usual prefix with the URL.
    EXPECT_EQ(text.error().message(), "Post \"http://models.example:" + port +
                                          "/api/chat\": lookup models.example: no such host");
}

// libcurl itself reads only the lower-case http_proxy for plain HTTP, so support for the
// upper-case name has to come from the client class.
TEST(CompleteTest, UpperCaseProxyVariableIsHonoured) {
    testing::FakeAIProvider proxy;
    proxy.ReplyText("via proxy");
    ::setenv("HTTP_PROXY", proxy.URL().c_str(), 1);
    CurlPostClient http({std::chrono::seconds(10), {}});
    auto text = complete(http, {"ollama", "http://models.example", "", ""});
    ::unsetenv("HTTP_PROXY");
    // The variable is removed before this check because a failed ASSERT leaves the test at once
    // and would leave the proxy set for later tests.
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, "via proxy");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    // The connection went to the proxy, yet the Host header still names the real target.
    EXPECT_EQ(proxy.Requests()[0].headers.Get("Host"), "models.example");
}

}  // namespace
}  // namespace wardlet::ai
