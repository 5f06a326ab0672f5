/*
 * Drives the relay through its control API over real HTTP and its forwarder over real loopback
 * sockets, while the system tools, name lookups and most discovery answers are faked. A call goes
 * through the HTTP server and ControlHandler to the shared relay, and its effect is read back from
 * the status, the fake tools or the fake upstreams. A target has to be set before DNS can be
 * enabled, so the forwarding tests first prepare a discovery answer and post the target. Waits run
 * on the system clock here. The last two tests need no relay: they check the host rule and
 * discovery through libcurl.
 */
#include "relay/relay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/json.hpp"
#include "dns/upstream_exchange.hpp"
#include "net/http_server.hpp"
#include "platform/testing/fake_interface_provider.hpp"
#include "platform/testing/fake_mac_tools.hpp"
#include "relay/control_api.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/files.hpp"
#include "testing/fake_download_server.hpp"
#include "testing/raw_http.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::relay {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fake = platform::fake;

// Given to ControlHandler and also the default of call, so a request carries the right token
// unless a test passes another.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// One UDP question to 127.0.0.1:port; the reply, or none after the guard.
std::optional<testing::Bytes> ask(std::uint16_t port, std::uint16_t id) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Longer than the relay's own waits for a silent server and one fallback, 1.5 s and 2 s, so
    // that a SERVFAIL still arrives before this guard ends the recv.
    timeval tv{8, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    auto q = testing::makeQuery("www.example.org", 1, id);
    ::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    testing::Bytes buf(4096);
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    ::close(fd);
    // recv gives -1 when the guard runs out, and an empty datagram is no DNS reply either.
    if (n <= 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// http_ is declared after relay_ because its handler works on the relay. The destructor shuts the
// server down before any member goes away, so no request can reach a relay that is already
// destroyed.
class RelayTest : public ::testing::Test {
protected:
    RelayTest() {
        http_.Start().value();
    }
    ~RelayTest() override { http_.Shutdown(1s); }

    // The defaults make a request that is let in, so a test changes just the part it examines. The
    // port in Host is not the one http_ listens on, which does no harm because only the host name
    // counts.
    testing::RawHttpResponse call(const std::string& method, const std::string& path, const std::string& body = "",
                                  const std::string& host = "127.0.0.1:8053", const std::string& token = kToken) {
        testing::RawHttpConn c(http_.Port());
        std::string req = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
        // An empty token leaves the header out altogether, which is a different case from sending
        // a wrong one.
        if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
        req += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        c.send(req);
        auto r = c.read();
        // If no reply could be read, the caller gets a default response, so its expectations fail
        // instead of an empty result being dereferenced.
        return r ? *r : testing::RawHttpResponse{};
    }
    base::Json status() { return *base::parseJson(call("GET", "/relay/status").body); }
    void discoveryAnswers(int status, std::string body) {
        discovery_ = HttpAnswer{status, std::move(body)};
    }

    testing::TempDir root_, data_;
    fake::FakeMacTools tools_{root_.path(), fake::TypicalMac()};
    sysdns::Tools sysTools_{tools_, root_.path()};
    sysdns::NetworkServices services_{sysTools_};
    sysdns::PFManager pf_{sysTools_, data_.path(), "com.apple/com.local.dunmarrow"};
    platform::FakeInterfaceProvider ifs_{std::vector<platform::NetInterface>{}};
    dns::UpstreamExchange exchange_;
    testing::FakeUpstream server_, fallback_;
    // Empty until a test calls discoveryAnswers. Until then each lookup fails with "connection
    // refused", as if no server were there.
    std::optional<HttpAnswer> discovery_;
    std::vector<std::string> asked_;
    Relay relay_{Config{.Data = data_.path().string(), .DNS = "127.0.0.1:0", .Control = "127.0.0.1:0",
                        .Fallback = {fallback_.Address()}},
                 Deps{.services = services_,
                      .pf = pf_,
                      .interfaces = ifs_,
                      .exchange = exchange_,
                      .get = [this](const std::string& url, std::chrono::milliseconds) -> Result<HttpAnswer> {
                          asked_.push_back(url);
                          if (!discovery_) return fail("connection refused");
                          return *discovery_;
                      },
                      .resolve = [](const std::string&) -> Result<std::vector<std::string>> {
                          // The IPv6 address comes first on purpose: a relay that simply took the
                          // first entry would fail the check of the remote address.
                          return std::vector<std::string>{"2001:db8::1", "192.0.2.7"};
                      },
                      .clock = base::systemClock()},
                 Saved{}};
    net::HttpServer http_{net::HttpServer::Config{.address = "127.0.0.1:0", .handler = ControlHandler(relay_, kToken)}};
};

TEST_F(RelayTest, AccessNeedsTheTokenAndALoopbackHost) {
    struct Row {
        const char* name;
        std::string host, token;
        int want;
    };
    const Row rows[] = {
        {"no token", "127.0.0.1:8053", "", 401},
        {"wrong token", "127.0.0.1:8053", "0123456789abcdef0123456789abcdeX", 401},
        {"shorter token", "127.0.0.1:8053", "0123", 401},
        {"LAN host", "192.168.1.20:8053", kToken, 401},
        {"rebinding name", "evil.example:8053", kToken, 401},
        {"v6 loopback", "[::1]:8053", kToken, 200},
        {"localhost", "localhost", kToken, 200},
    };
    for (const auto& r : rows) {
        auto res = call("GET", "/relay/status", "", r.host, r.token);
        EXPECT_EQ(res.status, r.want) << r.name;
        if (r.want == 401) {
            EXPECT_EQ(res.body, "unauthorized\n") << r.name;
        }
    }
    // Path and method are judged for a request that has passed the access check: an unknown path
    // gives 404, and a known path with the wrong method gives 405 with the right one in Allow.
    EXPECT_EQ(call("GET", "/nope").status, 404);
    auto wrong = call("GET", "/relay/enable");
    EXPECT_EQ(wrong.status, 405);
    EXPECT_EQ(wrong.headers["allow"], "POST");
    EXPECT_EQ(call("DELETE", "/relay/status").headers["allow"], "GET");
}

// Compared as text and not as parsed JSON, so a missing or extra key, another order or a lost
// newline at the end all fail here.
TEST_F(RelayTest, StatusHasItsTenKeysFromTheStart) {
    auto res = call("GET", "/relay/status");
    EXPECT_EQ(res.headers["content-type"], "application/json");
    EXPECT_EQ(res.body,
              R"({"api":"","enabled":false,"error":"","listening":false,"method":"","mode":"","name":"","remote":"",)"
              R"("up":false,"using_fallback":false})"
              "\n");
}

// The stages follow one another: a malformed URL or body is turned down with 400 before anything
// is fetched, then come an unreachable host, a record without dns_port, an HTTP error and at last
// a good record.
TEST_F(RelayTest, TargetIsCheckedAndDiscovered) {
    EXPECT_EQ(call("POST", "/relay/target", R"({"api":"ftp://x"})").body,
              "enter a full URL such as http://192.168.1.10:8553\n");
    EXPECT_EQ(call("POST", "/relay/target", R"({"api":"server.lan"})").status, 400);
    EXPECT_EQ(call("POST", "/relay/target", "{").status, 400);
    EXPECT_EQ(call("POST", "/relay/target", R"({"api":"http://srv.lan:8553/"})").body,
              "cannot reach a Wardlet server there: connection refused\n");
    discoveryAnswers(200, R"({"name":"office"})");
    EXPECT_EQ(call("POST", "/relay/target", R"({"api":"http://srv.lan:8553/"})").body,
              "cannot reach a Wardlet server there: not a Wardlet server\n");
    discoveryAnswers(404, "");
    EXPECT_EQ(call("POST", "/relay/target", R"({"api":"http://srv.lan:8553"})").status, 502);
    discoveryAnswers(200, R"({"name":"office","dns_port":5353})");
    auto res = call("POST", "/relay/target", R"({"api":" http://srv.lan:8553// "})");
    ASSERT_EQ(res.status, 200) << res.body;
    auto s = status();
    EXPECT_EQ(s["api"], "http://srv.lan:8553");
    EXPECT_EQ(s["remote"], "192.0.2.7:5353") << "the IPv4 address of the name";
    EXPECT_EQ(s["name"], "office");
    EXPECT_EQ(asked_.back(), "http://srv.lan:8553/api/discovery");
    // The target is also written to relay.json in its cleaned form, from which the next start
    // reads it.
    EXPECT_EQ(base::parseJson(testing::readFile(data_ / "relay.json"))->value("api", ""), "http://srv.lan:8553");
}

TEST_F(RelayTest, EnableForwardsFallsBackAndDisableRestores) {
    EXPECT_EQ(call("POST", "/relay/enable", "").body, "choose a server first\n");
    // The mode is case-sensitive and is checked before the target: no server has been chosen yet,
    // but the complaint is about the mode.
    EXPECT_EQ(call("POST", "/relay/enable", R"({"mode":"PF"})").body, "mode must be auto, relay or pf\n");
    auto hp = base::splitHostPort(server_.Address()).value();
    discoveryAnswers(200, R"({"name":"office","dns_port":)" + hp.port + "}");
    ASSERT_EQ(call("POST", "/relay/target", R"({"api":"http://127.0.0.2:8553"})").status, 200);
    // 127.0.0.2 is loopback, so auto would pick pf; this test drives the forwarder.
    auto on = call("POST", "/relay/enable", R"({"mode":"relay"})");
    ASSERT_EQ(on.status, 200) << on.body;
    auto s = status();
    EXPECT_EQ(s["mode"], "relay");
    EXPECT_EQ(s["listening"], true);
    EXPECT_EQ(s["enabled"], true);
    EXPECT_EQ(tools_.Snapshot().services[0].dns, std::vector<std::string>{"127.0.0.1"}) << "the primary points here";

    // The server is 127.0.0.2 at the fake's port: nobody answers there, so the
    // fallback does, and then a dead fallback gives SERVFAIL with the question.
    auto port = relay_.ForwarderPort();
    ASSERT_NE(port, 0);
    auto viaFallback = ask(port, 0x4242);
    ASSERT_TRUE(viaFallback);
    EXPECT_EQ((*viaFallback)[0], 0x42);
    // Exactly one question reached the fallback, so the query was not sent to it twice.
    EXPECT_EQ(fallback_.AskCount(), 1u);
    s = status();
    EXPECT_EQ(s["up"], false);
    EXPECT_EQ(s["using_fallback"], true);
    fallback_.Drop();
    auto failed = ask(port, 0x1234);
    ASSERT_TRUE(failed);
    testing::Ask parsed;
    ASSERT_TRUE(testing::parseAsk(*failed, parsed));
    EXPECT_EQ(parsed.id, 0x1234);
    EXPECT_EQ(parsed.qname, "www.example.org");
    EXPECT_EQ((*failed)[3] & 0x0F, 2) << "SERVFAIL";

    auto off = call("POST", "/relay/disable");
    ASSERT_EQ(off.status, 200);
    s = status();
    EXPECT_EQ(s["listening"], false);
    EXPECT_EQ(s["mode"], "");
    EXPECT_EQ(s["enabled"], false);
    EXPECT_EQ(tools_.Snapshot().services[0].dns, std::vector<std::string>{"192.168.1.1"});
}

// The body names no mode, so auto applies and picks pf because the server is on loopback. A rule
// of another program already redirects port 53 there, so the answer is 409 with that rule, and
// enabled stays false.
TEST_F(RelayTest, AutoPicksPfForALocalServerAndReportsConflicts) {
    tools_.Change([](auto& s) {
        s.anchors["com.local.dunmarrow"].nat = {
            "rdr pass on lo0 inet proto udp from any to 127.0.0.1 port = 53 -> 127.0.0.1 port 5300"};
    });
    discoveryAnswers(200, R"({"name":"me","dns_port":5300})");
    ASSERT_EQ(call("POST", "/relay/target", R"({"api":"http://127.0.0.1:8553"})").status, 200);
    auto res = call("POST", "/relay/enable", "{}");
    ASSERT_EQ(res.status, 409) << res.body;
    EXPECT_EQ(res.body,
              R"({"conflict":true,"editable":true,"port":5300,"rules":[{"anchor":"com.local.dunmarrow","rule":)"
              R"("rdr pass on lo0 inet proto udp from any to 127.0.0.1 port = 53 -> 127.0.0.1 port 5300"}]})"
              "\n");
    EXPECT_EQ(status()["enabled"], false);
    discoveryAnswers(200, R"({"name":"v6","dns_port":53})");
    // An empty enable body leaves this mode in place. The server's address is now a literal IPv6
    // one, for which no pf rule can be made, so the request is turned down.
    relay_.setMode("pf");
    ASSERT_EQ(call("POST", "/relay/target", R"({"api":"http://[2001:db8::5]:8553"})").status, 200);
    EXPECT_EQ(call("POST", "/relay/enable", "").body, "a pf rule needs the server's IPv4 address and DNS port\n");
}

TEST_F(RelayTest, ATruncatedAnswerIsFetchedAgainOverTCP) {
    server_.SetScript([](const testing::Ask& a) {
        // The reply is cut short over UDP and complete over TCP, so a full answer at the client
        // proves that the relay asked a second time.
        return std::vector<testing::Send>{{testing::makeReply(a, {.truncated = !a.tcp})}};
    });
    auto hp = base::splitHostPort(server_.Address()).value();
    discoveryAnswers(200, R"({"name":"office","dns_port":)" + hp.port + "}");
    ASSERT_EQ(call("POST", "/relay/target", R"({"api":"http://127.0.0.1:8553"})").status, 200);
    // The server is on loopback, where auto would pick pf, so the forwarder has to be named.
    ASSERT_EQ(call("POST", "/relay/enable", R"({"mode":"relay"})").status, 200);
    auto answer = ask(relay_.ForwarderPort(), 0x7777);
    ASSERT_TRUE(answer);
    testing::Ask parsed;
    ASSERT_TRUE(testing::parseAsk(*answer, parsed));
    EXPECT_EQ(parsed.id, 0x7777);
    // In byte 2 of the header 0x02 is the TC bit, and byte 7 is the low byte of the answer count.
    EXPECT_EQ((*answer)[2] & 0x02, 0) << "not truncated";
    EXPECT_EQ((*answer)[7], 1) << "the answer record the TCP reply carries";
    auto asks = server_.Asks();
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_FALSE(asks[0].tcp);
    EXPECT_TRUE(asks[1].tcp);
    // A truncated answer is not a failure of the server, so no fallback is asked.
    EXPECT_EQ(fallback_.AskCount(), 0u);
    ASSERT_EQ(call("POST", "/relay/disable").status, 200);
}

TEST(LoopbackHost, Table) {
    for (const char* yes : {"localhost", "127.0.0.1", "127.0.0.1:8053", "[::1]:8053", "::1", "[::1]"})
        EXPECT_TRUE(loopbackHost(yes)) << yes;
    for (const char* no : {"", "LOCALHOST", "127.0.0.2", "192.168.1.2:8053", "localhost.evil.example"})
        EXPECT_FALSE(loopbackHost(no)) << no;
}

// Discovery through libcurl against a local HTTP server.
TEST(Discover, ReadsTheRecordOverHTTP) {
    testing::FakeDownloadServer srv;
    srv.route("/api/discovery", {.body = R"({"name":"office","dns_port":53,"id":"x"})"});
    auto d = discover(curlGetter(), srv.url(""));
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(d->name, "office");
    EXPECT_EQ(d->dnsPort, 53);
    // discover adds the discovery path itself, so this asks for /nothing/api/discovery, which has
    // no route. The 404 comes back as the error's message.
    auto missing = discover(curlGetter(), srv.url("/nothing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "HTTP 404");
}

}  // namespace
}  // namespace wardlet::relay
