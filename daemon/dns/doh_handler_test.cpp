/*
 * Exercises DoHHandler without a socket: requests are built by hand and go to ServeHTTP with a
 * Responder over an AnswerSlot, from which the test takes the answer. Behind the handler sits a
 * fake that counts the queries reaching it, records the client details it was given and keeps back
 * the reply for one name. That lets a test tell a refusal made at the HTTP level from an answer
 * made by the inner handler. The table tests name the current row with SCOPED_TRACE, so a failure
 * says which case it belongs to.
 */
#include "dns/doh_handler.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "dns/testing/doh_test_util.hpp"
#include "dns/testing/fake_query_handler.hpp"
#include "dns/wire_build.hpp"
#include "net/answer_slot.hpp"
#include "testing/fake_upstream.hpp"

namespace wardlet::dns {
namespace {
using namespace std::chrono_literals;
using testing::makeQuery;
using Bytes = wire::Bytes;
using test::base64URL;
using test::FakeQueryHandler;
using test::text;
using test::withTwoQuestions;

// Bounds the waits, so that a lost answer fails the test instead of hanging it; a passing run does
// not wait this long.
constexpr auto kGuard = 10s;

// Calls ServeHTTP and waits for the answer the Responder is given.
net::Answer call(DoHHandler& h, net::Request req) {
    // Shared because the Responder is moved into the handler while this function still needs the
    // slot to take the answer from.
    auto slot = std::make_shared<net::AnswerSlot>();
    std::promise<void> woken;
    // Must be set before ServeHTTP, which may answer before it returns. A promise can be fulfilled
    // once, so a second wake would throw.
    slot->SetWake([&woken] { woken.set_value(); });
    h.ServeHTTP(std::move(req), net::Responder(slot));
    if (woken.get_future().wait_for(kGuard) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    auto answer = slot->Take();
    slot->Abandon();
    // An empty slot becomes a default Answer, so callers compare fields without unwrapping an
    // optional.
    return answer ? std::move(*answer) : net::Answer{};
}

net::Request get(std::string query, std::string path = "/dns-query") {
    net::Request r;
    r.method = "GET";
    r.path = std::move(path);
    r.query = std::move(query);
    r.peerAddress = boost::asio::ip::make_address("127.0.0.1");
    r.peerPort = 40000;
    return r;
}

// Starts from a GET with an empty query, so the message can come from the body alone.
net::Request post(std::string body, std::string contentType = "application/dns-message") {
    net::Request r = get("");
    r.method = "POST";
    r.headers.Add("Content-Type", std::move(contentType));
    r.body = std::move(body);
    return r;
}

// Carries a valid dns parameter, so a refusal can be due to the method and not to the message.
net::Request withMethod(std::string method) {
    net::Request r = get("dns=" + base64URL(makeQuery("example.com", 1, 7)));
    r.method = std::move(method);
    return r;
}

// Byte 2 follows the two ID bytes and its top bit is QR, the mark of a response: 0x01 becomes
// 0x81. The message is taken by value, so the caller's query stays a query.
Bytes asResponse(Bytes q) {
    q[2] |= 0x80;
    return q;
}

TEST(DoHHandler, AnswersEachRequestShapeWithItsStatusAndText) {
    FakeQueryHandler inner;
    DoHHandler h(DoHHandlerConfig{.Inner = inner});
    const Bytes query = makeQuery("example.com", 1, 7);
    const std::string b64 = base64URL(query);
    Bytes sinkhole;
    wire::Info queryInfo;
    // The reply expected for example.com is built from the same query, so the rows that carry it
    // compare whole bodies, message ID included.
    ASSERT_EQ(wire::parse(query, queryInfo), wire::WireError::kOk);
    wire::buildSinkhole(queryInfo, sinkhole);
    // The two sides of the limit: 65536 bytes are refused, 65535 reach the inner handler.
    Bytes big(DoHHandler::kBodyCap, 0);
    Bytes bigMinusOne(DoHHandler::kBodyCap - 1, 0);

    struct Row {
        const char* name;
        net::Request req;
        int status;
        std::string body;  // the DNS reply for 200, else the error text
        bool served;       // reached ServeDNS
    };
    // In the row with two dns parameters the first one counts. "AAAA" is good base64url but
    // decodes to three zero bytes, fewer than the 12 of a DNS header, so it fails as a message and
    // not as a parameter. "ab+/" fails earlier, because base64url has "-" and "_" in those places.
    // A 200 row with an empty body leaves the reply's bytes uncompared.
    const Row rows[] = {
        {"get", get("dns=" + b64), 200, text(sinkhole), true},
        {"get among other parameters", get("ct=x&dns=" + b64 + "&dns=AAAA"), 200, text(sinkhole),
         true},
        {"get padded", get("dns=" + b64 + "=="), 400, "bad dns param", false},
        {"get padded by escape", get("dns=" + b64 + "%3D%3D"), 400, "bad dns param", false},
        {"get without parameter", get("other=1"), 400, "bad dns param", false},
        {"get empty parameter", get("dns="), 400, "bad dns param", false},
        {"get standard alphabet", get("dns=ab+/"), 400, "bad dns param", false},
        {"get not a message", get("dns=AAAA"), 400, "malformed dns message", false},
        {"post", post(text(query)), 200, text(sinkhole), true},
        {"post with charset", post(text(query), "application/dns-message; charset=utf-8"), 415,
         "unsupported content-type", false},
        {"post other case", post(text(query), "Application/DNS-Message"), 415,
         "unsupported content-type", false},
        {"post empty", post(""), 400, "bad body", false},
        {"post 65536 bytes", post(text(big)), 400, "bad body", false},
        {"post 65535 bytes is unpacked", post(text(bigMinusOne)), 200, "", true},
        {"put", withMethod("PUT"), 405, "method not allowed", false},
        {"head", withMethod("HEAD"), 405, "method not allowed", false},
        {"trailing slash", get("dns=" + b64, "/dns-query/"), 404, "404 page not found", false},
        {"other path", get("dns=" + b64, "/"), 404, "404 page not found", false},
        {"response bit set", post(text(asResponse(query))), 400, "dns message is not a query",
         false},
        {"two questions reach the handler", post(text(withTwoQuestions())), 200, "", true},
        {"handler gives no reply", post(text(makeQuery("mute.example", 1, 7))), 500, "no response",
         true},
        {"handler reply not a message", post(text(makeQuery("short.example", 1, 7))), 500,
         "pack failed", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The fake is shared by the rows and its count keeps growing, so the difference shows
        // whether this row reached it.
        const int before = inner.served;
        net::Answer a = call(h, r.req);
        EXPECT_EQ(a.head.status, r.status);
        EXPECT_EQ(inner.served - before, r.served ? 1 : 0);
        if (r.status == 200) {
            // Compares the whole field list, so an extra header on a good answer fails too.
            EXPECT_EQ(
                a.head.headers.Fields(),
                (std::vector<net::Headers::Field>{{"Content-Type", "application/dns-message"}}));
            if (!r.body.empty()) {
                EXPECT_EQ(a.head.body, r.body);
            }
            // Also covers the rows that give no expected bytes: a 200 must still hold a message
            // that parses.
            wire::Info info;
            EXPECT_EQ(
                wire::parse(std::span(reinterpret_cast<const std::uint8_t*>(a.head.body.data()),
                                      a.head.body.size()),
                            info),
                wire::WireError::kOk);
        } else {
            // Error texts are sent with a newline at the end, which the table leaves out.
            EXPECT_EQ(a.head.body, r.body + "\n");
            EXPECT_EQ(a.head.headers.Get("Content-Type"), "text/plain; charset=utf-8");
        }
        if (r.status == 405) {
            EXPECT_EQ(a.head.headers.Get("Allow"), "GET, POST");
        }
    }
}

TEST(DoHHandler, ADetachedWriterAnswersAfterServeDNSReturned) {
    FakeQueryHandler inner;
    DoHHandler h(DoHHandlerConfig{.Inner = inner});
    auto slot = std::make_shared<net::AnswerSlot>();
    // This name makes the fake put the writer and its reply in `late` instead of answering, so
    // ServeHTTP returns with the slot still empty.
    h.ServeHTTP(get("dns=" + base64URL(makeQuery("late.example", 1, 7))), net::Responder(slot));
    std::unique_lock lock(inner.mu);
    // The predicate also covers a query that came before this wait began; the wait releases the
    // mutex so that the fake can add to `late`.
    ASSERT_TRUE(inner.lateCame.wait_for(lock, kGuard, [&] { return !inner.late.empty(); }));
    EXPECT_FALSE(slot->Take()) << "answered before the lookup replied";
    // Taken out under the lock and used after unlocking, so WriteMsg runs without the fake's mutex
    // held.
    auto [writer, reply] = std::move(inner.late.front());
    inner.late.clear();
    lock.unlock();
    writer->WriteMsg(reply);
    // Taken without a wait: the writer has to fill the slot before WriteMsg returns.
    auto a = slot->Take();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->head.status, 200);
    EXPECT_EQ(a->head.body, text(reply));
}

TEST(DoHHandler, TwoQuestionsAreAnsweredFormErrInAnOK) {
    FakeQueryHandler inner;
    DoHHandler h(DoHHandlerConfig{.Inner = inner});
    net::Answer a = call(h, post(text(withTwoQuestions())));
    ASSERT_EQ(a.head.status, 200);
    // Stops the test before byte 3 is read from a body shorter than a DNS header.
    ASSERT_GE(a.head.body.size(), wire::kHeaderSize);
    // The response code is the low four bits of byte 3: 0x81 & 0x0F gives 1, FormErr. The DNS
    // error travels inside an HTTP 200.
    EXPECT_EQ(a.head.body[3] & 0x0F, wire::rcode::FormErr);
    EXPECT_FALSE(inner.lastUDP);
}

TEST(DoHHandler, BodyLimitGivesWhatTheHeadAloneDecides) {
    FakeQueryHandler inner;
    DoHHandler h(DoHHandlerConfig{.Inner = inner});
    struct Row {
        const char* name;
        net::Request head;
        int status;
    };
    // The first head is acceptable, so its refusal is the one for a body that is too long; the
    // others would be refused whatever the body held.
    const Row rows[] = {
        {"post", post(""), 400},
        {"post wrong type", post("", "text/plain"), 415},
        {"other path", get("", "/x"), 404},
        {"put", withMethod("PUT"), 405},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto limit = h.BodyLimitFor(r.head);
        // One less than kBodyCap, since a body of exactly that size is already refused. The limit
        // is the same for heads that are refused anyway.
        EXPECT_EQ(limit.maxBytes, 65535u);
        ASSERT_TRUE(limit.overLimit);
        EXPECT_EQ(limit.overLimit->status, r.status);
    }
}

TEST(DoHHandler, ClientComesFromThePeerOrTheProxysXFFEntry) {
    struct Row {
        const char* name;
        bool trusted;
        std::vector<std::string> xff;
        std::string ip;
        std::uint16_t port;
        std::string clientName;  // the text, when it names no IP
    };
    const Row rows[] = {
        {"untrusted ignores the header", false, {"198.51.100.4, 10.0.0.1"}, "127.0.0.1", 40000},
        {"trusted takes the rightmost element", true, {"198.51.100.4, 10.0.0.1"}, "10.0.0.1", 0},
        {"trusted single element", true, {" 198.51.100.4 "}, "198.51.100.4", 0},
        {"repeated fields make one list",
         true,
         {"192.0.2.1", "192.0.2.2,192.0.2.3"},
         "192.0.2.3",
         0},
        {"bracketed IPv6 with port", true, {"[2001:db8::1]:5353"}, "2001:db8::1", 5353},
        {"bare IPv6", true, {"2001:db8::2"}, "2001:db8::2", 0},
        {"port not a number", true, {"192.0.2.9:http"}, "192.0.2.9", 0},
        {"not an IP keeps its text", true, {"10.0.0.1, proxy.example"}, "0.0.0.0", 0, "proxy.example"},
        {"not an IP, with a port", true, {" unknown:8080"}, "0.0.0.0", 8080, "unknown:8080"},
        {"empty header keeps the peer", true, {""}, "127.0.0.1", 40000},
        {"no header keeps the peer", true, {}, "127.0.0.1", 40000},
    };
    FakeQueryHandler inner;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        DoHHandler h(DoHHandlerConfig{.Inner = inner, .TrustedXFF = r.trusted});
        net::Request req = post(text(makeQuery("example.com", 1, 3)));
        // Added as separate fields, so a row with two values tests how repeated headers are
        // joined.
        for (const auto& v : r.xff) req.headers.Add("X-Forwarded-For", v);
        ASSERT_EQ(call(h, req).head.status, 200);
        std::lock_guard lock(inner.mu);
        EXPECT_EQ(inner.lastIP.to_string(), r.ip);
        EXPECT_EQ(inner.lastPort, r.port);
        EXPECT_EQ(inner.lastName, r.clientName);
    }
}

}  // namespace
}  // namespace wardlet::dns
