/*
 * Runs a real DoHServer on a loopback port and talks to it over TLS with an HTTP client, in both
 * HTTP/1.1 and HTTP/2. DoHFixture writes a fresh certificate to disk, starts the server and puts a
 * fake query handler behind it unless a test brings its own. The tests cover what needs a live
 * connection: equal answers in both protocols, TLS and listen failures, the thread an answer comes
 * from, and shutdown with a lookup pending. For the shutdown tests the fake keeps a writer in
 * `late`, guarded by its mutex, until the test replies through it.
 */
#include "dns/doh_server.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "dns/cache_key.hpp"
#include "dns/handler.hpp"
#include "dns/server.hpp"
#include "dns/testing/doh_test_util.hpp"
#include "dns/testing/fake_exchange.hpp"
#include "dns/testing/fake_query_handler.hpp"
#include "dns/testing/handler_rig.hpp"
#include "dns/wire_test_util.hpp"
#include "testing/udp_ask.hpp"
#include "testing/curl_fetch.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls_certificate.hpp"

namespace wardlet::dns {
namespace {
using testing::FetchRequest;
using testing::FetchResult;
using testing::makeQuery;
using Bytes = wire::Bytes;
using test::base64URL;
using test::text;
using test::withTwoQuestions;

// A DoH server on 127.0.0.1 with a certificate made for the test, in front of
// `handler` (the fake one when none is given).
struct DoHFixture {
    // The handler is held by reference, so one passed in must outlive the fixture.
    explicit DoHFixture(bool trustedXFF = false, QueryHandler* handler = nullptr) {
        auto c = wardlet::testing::MakeTestCertificate();
        wardlet::testing::writeFile(cert, c.certPem, 0644);
        wardlet::testing::writeFile(key, c.keyPem, 0600);
        auto tls = DoHTLSConfig(cert, key, "", "");
        EXPECT_TRUE(tls);
        // Port 0 lets the system pick a free port; tests read the real one through Port().
        auto s = StartDoH("127.0.0.1:0", std::move(*tls),
                          std::make_unique<DoHHandler>(DoHHandlerConfig{
                              .Inner = handler ? *handler : inner, .TrustedXFF = trustedXFF}));
        EXPECT_TRUE(s) << s.error().message();
        srv = std::move(*s);
    }

    // The test certificate doubles as the client's CA file, so the client checks the server
    // against it.
    FetchRequest request(std::string target, bool h2) const {
        return FetchRequest{.url = "https://127.0.0.1:" + std::to_string(srv->Port()) + target,
                            .http2 = h2,
                            .caFile = cert};
    }

    // Declared before the two paths because they are built from it, and destroyed after the server
    // that reads those files.
    wardlet::testing::TempDir dir;
    std::string cert = (dir / "cert.pem").string();
    std::string key = (dir / "key.pem").string();
    test::FakeQueryHandler inner;
    // Declared last so that it is destroyed first: its destructor shuts the server down while the
    // fake handler and the files still exist.
    std::unique_ptr<DoHServer> srv;
};

// Replaces the method with POST and adds the type as a raw header line; the target and protocol of
// the given request stay.
FetchRequest withBody(FetchRequest r, std::string body,
                      std::string contentType = "application/dns-message") {
    r.method = "POST";
    r.body = std::move(body);
    r.headers.push_back("Content-Type: " + contentType);
    return r;
}

// Leaves the body and headers as they are, so PUT and HEAD are refused for their method.
FetchRequest withMethod(FetchRequest r, std::string method) {
    r.method = std::move(method);
    return r;
}

TEST(DoHServer, BothProtocolsGiveTheSameAnswers) {
    DoHFixture f;
    const Bytes query = makeQuery("example.com", 1, 7);
    Bytes response = query;
    response[2] |= 0x80;
    struct Row {
        const char* name;
        // A function rather than a finished request, since a row is sent once in HTTP/1.1 and once
        // in HTTP/2.
        std::function<FetchRequest(bool h2)> req;
        int status;
        std::string error;  // the text of a refusal
    };
    // The target is copied into the inner function, which runs after this call has returned; the
    // fixture is held by reference because it outlives the rows.
    auto at = [&](std::string target) {
        return [&f, target](bool h2) { return f.request(target, h2); };
    };
    auto posting = [&](std::string body, std::string type = "application/dns-message") {
        return
            [&f, body, type](bool h2) { return withBody(f.request("/dns-query", h2), body, type); };
    };
    // The HEAD row gives no error text because an answer to HEAD has no body. The malformed row
    // sends three bytes, fewer than a DNS header's 12, under the right content type, so it fails
    // in the message parser.
    const Row rows[] = {
        {"get", at("/dns-query?dns=" + base64URL(query)), 200, ""},
        {"get padded", at("/dns-query?dns=" + base64URL(query) + "=="), 400, "bad dns param"},
        {"get without parameter", at("/dns-query"), 400, "bad dns param"},
        {"post", posting(text(query)), 200, ""},
        {"post with a parameter", posting(text(query), "application/dns-message; charset=utf-8"),
         415, "unsupported content-type"},
        {"post empty", posting(""), 400, "bad body"},
        {"post 65535 bytes", posting(std::string(65535, '\0')), 200, ""},
        {"post 65536 bytes", posting(std::string(65536, '\0')), 400, "bad body"},
        {"put", [&](bool h2) { return withMethod(at("/dns-query")(h2), "PUT"); }, 405,
         "method not allowed"},
        {"head", [&](bool h2) { return withMethod(at("/dns-query")(h2), "HEAD"); }, 405, ""},
        {"trailing slash", at("/dns-query/?dns=" + base64URL(query)), 404, "404 page not found"},
        {"malformed", posting("\x01\x02\x03"), 400, "malformed dns message"},
        {"response bit set", posting(text(response)), 400, "dns message is not a query"},
        {"two questions", posting(text(withTwoQuestions())), 200, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FetchResult h1 = wardlet::testing::Fetch(r.req(false));
        FetchResult h2 = wardlet::testing::Fetch(r.req(true));
        // Transport errors are ruled out first, as the status and headers mean nothing without an
        // answer.
        ASSERT_EQ(h1.error, "");
        ASSERT_EQ(h2.error, "");
        // 11 and 20 stand for HTTP/1.1 and HTTP/2. Without this check a fallback to the other
        // protocol would compare one protocol with itself.
        EXPECT_EQ(h1.httpVersion, 11);
        EXPECT_EQ(h2.httpVersion, 20);
        EXPECT_EQ(h1.status, r.status);
        EXPECT_EQ(h2.status, r.status);
        EXPECT_EQ(h1.body, h2.body);
        // A header that both answers lack compares equal, so the values themselves are checked
        // further down.
        EXPECT_EQ(h1.headers["content-type"], h2.headers["content-type"]);
        EXPECT_EQ(h1.headers["allow"], h2.headers["allow"]);
        if (r.status == 200) {
            EXPECT_EQ(h2.headers["content-type"], "application/dns-message");
            wire::Info info;
            Bytes body(h2.body.begin(), h2.body.end());
            ASSERT_EQ(wire::parse(body, info), wire::WireError::kOk);
            // The QR bit must be set: a query echoed back would parse too.
            EXPECT_TRUE(info.header.qr());
        } else if (!r.error.empty()) {
            EXPECT_EQ(h2.body, r.error + "\n");
        }
        if (r.status == 405) {
            EXPECT_EQ(h2.headers["allow"], "GET, POST");
        }
    }
}

TEST(DoHServer, TwoQuestionsReachTheHandlerAndGetFormErr) {
    DoHFixture f;
    FetchResult r =
        wardlet::testing::Fetch(withBody(f.request("/dns-query", true), text(withTwoQuestions())));
    ASSERT_EQ(r.status, 200);
    ASSERT_GE(r.body.size(), wire::kHeaderSize);
    // The low four bits of byte 3 are the response code, so the DNS-level error arrives inside an
    // HTTP 200.
    EXPECT_EQ(r.body[3] & 0x0F, wire::rcode::FormErr);
    std::lock_guard lock(f.inner.mu);
    // The count shows that the inner handler made the FormErr reply and the HTTP layer did not.
    EXPECT_EQ(f.inner.served, 1);
    EXPECT_FALSE(f.inner.lastUDP);
}

TEST(DoHServer, ATrustedProxysEntryNamesTheClient) {
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        DoHFixture f(trusted);
        auto req = withBody(f.request("/dns-query", true), text(makeQuery("example.com", 1, 5)));
        req.headers.push_back("X-Forwarded-For: 198.51.100.4, 10.0.0.1");
        ASSERT_EQ(wardlet::testing::Fetch(req).status, 200);
        std::lock_guard lock(f.inner.mu);
        EXPECT_EQ(f.inner.lastIP.to_string(), trusted ? "10.0.0.1" : "127.0.0.1");
        if (trusted) {
            // The forwarded element names no port, so it is 0; the peer's own port is a real one
            // and cannot be 0.
            EXPECT_EQ(f.inner.lastPort, 0);
        } else {
            EXPECT_NE(f.inner.lastPort, 0);
        }
    }
}

TEST(DoHServer, IdleConnectionsCloseAfterAMinute) {
    // Pins the constant, as waiting for a connection to time out would take a minute.
    EXPECT_EQ(DoHServer::kIdleTimeout, std::chrono::seconds(60));
}

TEST(DoHServer, TlsSettingsFailOnlyTheHandshakes) {
    struct Row {
        const char* name;
        std::string cert, key, autocertHost;
    };
    // Supplies the CA file for the client in the three rows, and the files that the automatic row
    // must ignore.
    DoHFixture pem;  // a good pair on disk
    const Row rows[] = {
        {"no files", "", "", ""},
        {"missing files", "/nonexistent/cert.pem", "/nonexistent/key.pem", ""},
        // The files are ignored, and a handshake naming no server fails.
        {"automatic certificates", pem.cert, pem.key, "doh.example"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new directory for each row, so no certificate is left over from an earlier one.
        wardlet::testing::TempDir cache;
        auto tls = DoHTLSConfig(r.cert, r.key, r.autocertHost, cache.path().string());
        // Missing files are not an error here: the settings are made and the server starts, and
        // the fault shows up when a client connects.
        ASSERT_TRUE(tls);
        test::FakeQueryHandler inner;
        auto s = StartDoH("127.0.0.1:0", std::move(*tls),
                          std::make_unique<DoHHandler>(DoHHandlerConfig{.Inner = inner}));
        ASSERT_TRUE(s) << s.error().message();
        // The URL holds an IP address, for which a TLS client sends no server name; the automatic
        // row relies on that to fail.
        FetchRequest req{.url = "https://127.0.0.1:" + std::to_string((*s)->Port()) + "/dns-query",
                         .http2 = true,
                         .caFile = pem.cert};
        // A non-empty error means that no HTTP answer came at all, unlike a refusal, which would
        // bring a status.
        EXPECT_NE(wardlet::testing::Fetch(req).error, "");
    }
}

TEST(DoHServer, ListenFailureIsReturnedAtOnce) {
    DoHFixture f;
    auto tls = DoHTLSConfig(f.cert, f.key, "", "");
    ASSERT_TRUE(tls);
    test::FakeQueryHandler inner;
    // Asks for the port on which the fixture's server is already listening.
    auto s = StartDoH("127.0.0.1:" + std::to_string(f.srv->Port()), std::move(*tls),
                      std::make_unique<DoHHandler>(DoHHandlerConfig{.Inner = inner}));
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("address already in use"), std::string::npos)
        << s.error().message();
}

TEST(DoHServer, ShutdownFinishesALookupStillRunning) {
    DoHFixture f;
    // On its own thread because Fetch blocks until the reply that this test releases further down.
    std::thread client([&] {
        FetchResult r = wardlet::testing::Fetch(
            f.request("/dns-query?dns=" + base64URL(makeQuery("late.example", 1, 2)), true));
        EXPECT_EQ(r.status, 200);
    });
    {
        // Waits until the lookup is pending, so that Shutdown finds a request still open.
        std::unique_lock lock(f.inner.mu);
        ASSERT_TRUE(f.inner.lateCame.wait_for(lock, std::chrono::seconds(10),
                                              [&] { return !f.inner.late.empty(); }));
    }
    // On its own thread because Shutdown waits for the pending request, which the code below
    // completes.
    std::thread stopper([&] { f.srv->Shutdown(); });
    {
        // The reply may be written before or after Shutdown begins; in both orders the client must
        // get its 200.
        std::lock_guard lock(f.inner.mu);
        auto& [writer, reply] = f.inner.late.front();
        writer->WriteMsg(reply);
        // Clearing the entry drops the fake's hold on the writer, which would otherwise keep the
        // server waiting.
        f.inner.late.clear();
    }
    stopper.join();
    client.join();
}

// Linux limits a thread name to 15 characters and a terminating null, hence the 16 bytes.
std::string threadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(DoHServer, ACachedAnswerComesFromTheIoThreadAsTheUDPAnswerDoes) {
    test::HandlerParts parts;
    test::FakeExchange exchange;
    exchange.Set("10.0.0.53:53", {});
    // Guards `seen`, as queries are recorded on both the DoH and the UDP threads.
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> seen;  // via and thread of each recorded query
    HandlerConfig config = parts.config(exchange, {"10.0.0.53:53"});
    // Runs on the thread that records the query, so the thread name taken here shows where the
    // answer was made.
    config.OnRecord = [&](const model::Query&, const std::string& via) {
        std::lock_guard lock(mu);
        seen.emplace_back(via, threadName());
    };
    Handler handler(std::move(config));
    // The answer in the cache, as a lookup would have left it.
    const Bytes query = makeQuery("cached.example", 1, 0);
    const wire::Info queryInfo = wire::test::mustParse(query);
    wire::test::MsgWriter answer(0, wire::flag::QR | wire::flag::RD | wire::flag::RA);
    answer.question("cached.example", 1).a("", 300, 7);
    // Stored under the key of the parsed query, so the same question finds it over either
    // transport.
    parts.cache.Put(CacheKey(queryInfo).view(), answer.take());
    auto udp = StartWithOptions("127.0.0.1:0", handler, 1, 0);
    ASSERT_TRUE(udp) << udp.error().message();
    // The same handler and cache stand behind both listeners; the fixture's own fake is not used.
    DoHFixture f(false, &handler);

    for (bool h2 : {true, false}) {
        SCOPED_TRACE(h2 ? "HTTP/2" : "HTTP/1.1");
        FetchResult doh = wardlet::testing::Fetch(f.request("/dns-query?dns=" + base64URL(query), h2));
        ASSERT_EQ(doh.status, 200) << doh.error;
        // Uses ID 0x5151 where the DoH query has 0. The ID must not be part of the cache key, or
        // this would miss the stored answer.
        auto overUdp = wardlet::testing::AskUDP("127.0.0.1", (*udp)->Port(), makeQuery("cached.example", 1, 0x5151),
                                                std::chrono::seconds(5));
        ASSERT_TRUE(overUdp);
        // Makes sure there is something after the two ID bytes, so that the substr calls below
        // compare real content.
        ASSERT_GT(doh.body.size(), 2u);
        // The first two bytes are the ID, which each reply takes from its own query. DoH must give
        // 0 back, and from byte 2 on the two replies must be the same.
        EXPECT_EQ(doh.body.substr(0, 2), std::string(2, '\0'));
        EXPECT_EQ(doh.body.substr(2), text(Bytes(overUdp->begin() + 2, overUdp->end())));
    }
    // A miss is looked up and answered too, its lookup on the connection's thread.
    FetchResult miss =
        wardlet::testing::Fetch(f.request("/dns-query?dns=" + base64URL(makeQuery("other.example", 1, 0)), true));
    ASSERT_EQ(miss.status, 200) << miss.error;
    EXPECT_EQ(wire::test::mustParse(Bytes(miss.body.begin(), miss.body.end())).header.ancount, 1);

    // Both listeners and the pool are closed before the records are read.
    f.srv->Shutdown();
    (*udp)->Shutdown();
    parts.pool.Close();
    std::lock_guard lock(mu);
    std::vector<std::string> dohThreads;
    // UDP records are dropped by thread name. What stays is one cache hit for each HTTP version
    // and then the miss, in the order they were sent.
    for (const auto& [via, thread] : seen)
        if (thread != "dns-udp") dohThreads.push_back(via + " on " + thread);
    EXPECT_EQ(dohThreads, (std::vector<std::string>{"cache on http-io", "cache on http-io",
                                                    "upstream 10.0.0.53:53 on http-io"}));
}

// A request whose writer is kept past its connection's end (as a lookup keeps
// it) holds the server until that writer goes: the writer answers on the
// server's executor, which must not go first.
TEST(DoHServer, AWriterKeptPastItsConnectionHoldsTheServerUntilItGoes) {
    DoHFixture f;
    // The result is ignored: the grace period ends before the reply is written, so the client may
    // see its connection closed.
    std::thread client([&] {
        wardlet::testing::Fetch(f.request("/dns-query?dns=" + base64URL(makeQuery("late.example", 1, 2)), true));
    });
    {
        std::unique_lock lock(f.inner.mu);
        ASSERT_TRUE(f.inner.lateCame.wait_for(lock, std::chrono::seconds(10), [&] { return !f.inner.late.empty(); }));
    }
    // Resetting the pointer runs the destructor and so Shutdown; it has its own thread because it
    // must block here.
    auto stopped = std::async(std::launch::async, [&] { f.srv.reset(); });
    // Waits 3 s of grace plus 1 s more. Still running after 4 s means the server is held by the
    // writer and not by the grace period.
    EXPECT_EQ(stopped.wait_for(DoHServer::kShutdownGrace + std::chrono::seconds(1)), std::future_status::timeout);
    {
        std::lock_guard lock(f.inner.mu);
        auto& [writer, reply] = f.inner.late.front();
        writer->WriteMsg(reply);
        f.inner.late.clear();  // the last writer of the request goes, on this thread
    }
    // With the writer gone the event loop can end, so the destructor must now return.
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    client.join();
}

}  // namespace
}  // namespace wardlet::dns
