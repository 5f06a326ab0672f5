// ServerClient against a scriptable peer: what goes out, and what each kind
// of answer becomes.
#include "api/server_client.hpp"

#include <QTest>

#include <qcoro/qcorotask.h>

#include "api/testing/fake_http_peer.hpp"
#include "platform/testing/fake_clock.hpp"

namespace wardlet::app::api {
namespace {

// JSON text written with single quotes, so that test data reads plainly.
QByteArray j(const char* text) { return QByteArray(text).replace('\'', '"'); }

using namespace std::chrono_literals;
using Way = PeerAnswer::Way;

// What a call came to, in one comparable text.
QString outcome(const Reply<QByteArray>& r) {
    // An empty body gives "ok " with its trailing space, which the wanted texts must include.
    if (r) return "ok " + QString::fromUtf8(*r);
    if (auto* e = std::get_if<APIError>(&r.error())) return QStringLiteral("api %1 %2").arg(e->status).arg(e->message);
    // Transport and decode failures are reduced to their kind, so the tables don't depend on the
    // wording of the messages.
    if (std::holds_alternative<TransportError>(r.error())) return "transport";
    return "decode";
}

}  // namespace

// QtTest uses one object for all slots and rows, so the clock is shared and its time carries over
// from test to test. Each test makes its own peer and Http, with the peer declared first so that
// it outlives the Http talking to it.
class ServerClientTest : public QObject {
    Q_OBJECT

    platform::FakeClock clock;
    // Short, because the idle limit runs in real time: the "never answers" row ends without anyone
    // moving the fake clock. The whole-answer deadline runs on that clock instead.
    HttpLimits limits{.idle = 300ms};

private slots:
    void send_data() {
        // The enum travels as an int, a type QtTest knows without registration; send() casts it
        // back.
        QTest::addColumn<int>("way");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("want");
        QTest::newRow("200") << int(Way::whole) << 200 << QByteArray("{\"a\":1}") << "ok {\"a\":1}";
        QTest::newRow("204 gives no bytes") << int(Way::whole) << 204 << QByteArray() << "ok ";
        QTest::newRow("401 trimmed") << int(Way::whole) << 401 << QByteArray("unauthorized\n") << "api 401 unauthorized";
        QTest::newRow("500 empty") << int(Way::whole) << 500 << QByteArray() << "api 500 ";
        QTest::newRow("429") << int(Way::whole) << 429 << QByteArray("slow down\n") << "api 429 slow down";
        // A body that isn't UTF-8 gives an empty message: even its readable start, "no", is
        // dropped. The status is kept.
        QTest::newRow("404 not UTF-8") << int(Way::whole) << 404 << QByteArray("no\xff\xfe") << "api 404 ";
        // This row and the next get no answer at all, so their status of 0 is only a filler.
        QTest::newRow("closed without a word") << int(Way::close) << 0 << QByteArray() << "transport";
        QTest::newRow("never answers") << int(Way::hang) << 0 << QByteArray() << "transport";
        // 8388609 bytes, one past the limit. It fails as a transport error despite the 200, since
        // the answer was never taken in whole; exactly8MiBIsRead() holds the other side of the
        // limit.
        QTest::newRow("over 8 MiB") << int(Way::whole) << 200 << QByteArray(8 * 1024 * 1024 + 1, 'x') << "transport";
    }
    void send() {
        QFETCH(int, way);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, want);
        FakeHttpPeer peer([&](const PeerRequest&) { return PeerAnswer{.status = status, .body = body, .way = Way(way)}; });
        Http http(clock, limits);
        // Inside the class the slot's own name hides the function under test, hence the api:: in
        // front, here and for enroll().
        auto r = QCoro::waitFor(api::send(http, {peer.url(), "tok", "0011223344556677"}, "/api/x", "GET"));
        // Both sides are cut to 200 characters, so that an 8 MiB body that came through by mistake
        // would not fill the failure message.
        QCOMPARE(outcome(r).left(200), want.left(200));
        // Qt sends a GET once more when the connection closes before an answer.
        QVERIFY(!peer.requests().isEmpty());
    }

    void exactly8MiBIsRead() {
        FakeHttpPeer peer([](const PeerRequest&) { return PeerAnswer{.body = QByteArray(8 * 1024 * 1024, 'x')}; });
        Http http(clock, limits);
        auto r = QCoro::waitFor(api::send(http, {peer.url(), {}, "c"}, "/", "GET"));
        QVERIFY(r);
        QCOMPARE(r->size(), 8 * 1024 * 1024);
    }

    void aTricklingPeerMeetsTheDeadline() {
        // A byte every 20 ms never trips the idle limit; the deadline ends it.
        FakeHttpPeer peer([](const PeerRequest&) {
            // 10000 bytes at 20 ms each take 200 s, so the body can't be complete before the test
            // is over.
            return PeerAnswer{.body = QByteArray(10000, 'x'), .way = Way::trickle, .every = 20ms};
        });
        Http http(clock, limits);
        // The task is kept and not awaited yet: it starts running at the call, which leaves the
        // test free to move the clock while the request is under way.
        auto task = api::send(http, {peer.url(), {}, "c"}, "/api/summary", "GET");
        // Spins the event loop until the peer has the request, so the clock is not moved before
        // the exchange has begun.
        QTRY_COMPARE(peer.requests().size(), 1);
        QTest::qWait(400);  // longer than the idle limit: bytes keep it alive
        QVERIFY(!task.isReady());
        // 9999 ms and then 1 ms more make exactly the 10 s named in the error, which pins the
        // deadline to the millisecond.
        clock.advance(9999ms);
        // Lets the event loop deliver whatever the clock may have set off; without it an early
        // timeout could go unseen by the next check.
        QTest::qWait(50);
        QVERIFY(!task.isReady());
        clock.advance(1ms);
        auto r = QCoro::waitFor(task);
        QVERIFY(!r);
        QCOMPARE(describe(r.error()), QString("no whole answer within 10 s"));
        QCOMPARE(clock.pendingCount(), 0u);
    }

    void theDeadlineIsCancelledWithTheAnswer() {
        FakeHttpPeer peer([](const PeerRequest&) { return PeerAnswer{.body = "{}"}; });
        Http http(clock, limits);
        QVERIFY(QCoro::waitFor(api::send(http, {peer.url(), {}, "c"}, "/", "GET")));
        // A timer left behind would stay on the shared clock and could fire after its exchange is
        // gone.
        QCOMPARE(clock.pendingCount(), 0u);
    }

    void headersAndBody() {
        FakeHttpPeer peer([](const PeerRequest&) { return PeerAnswer{.status = 204}; });
        Http http(clock, limits);
        QVERIFY(QCoro::waitFor(api::send(http, {peer.url(), "wt_abc", "0011223344556677"}, "/api/rules", "POST",
                                         base::Json{{"domain", "ads.example"}, {"kind", "deny"}, {"scope", "self"}})));
        // This token is present but empty, whereas the {} of the next call is no token at all.
        // Both must go out without Authorization.
        QVERIFY(QCoro::waitFor(api::send(http, {peer.url(), QString(), "0011223344556677"}, "/api/blocking?self=1", "GET")));
        QVERIFY(QCoro::waitFor(api::send(http, {peer.url(), {}, "0011223344556677"}, "/api/rules/7", "DELETE")));
        const auto& reqs = peer.requests();
        // The calls were awaited one after another, so the indexes below follow their order.
        QCOMPARE(reqs.size(), 3);
        QCOMPARE(reqs[0].method, QByteArray("POST"));
        QCOMPARE(reqs[0].target, QByteArray("/api/rules"));
        // The peer's header names are looked up in lower case, whatever case they were sent in.
        QCOMPARE(reqs[0].headers.value("authorization"), QByteArray("Bearer wt_abc"));
        QCOMPARE(reqs[0].headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(reqs[0].headers.value("x-wardlet-client"), QByteArray("0011223344556677"));
        QCOMPARE(reqs[0].headers.value("x-wardlet-name"), hostName().toUtf8());
        auto sent = base::parseJson(reqs[0].body.toStdString());
        QVERIFY(sent);
        // Compares parsed values, so the order of keys and the spacing of the body don't matter.
        QVERIFY(*sent == (base::Json{{"domain", "ads.example"}, {"kind", "deny"}, {"scope", "self"}}));
        // An empty token, like none, sends no Authorization; no body, no Content-Type.
        QCOMPARE(reqs[1].target, QByteArray("/api/blocking?self=1"));
        QVERIFY(!reqs[1].headers.contains("authorization"));
        QVERIFY(!reqs[1].headers.contains("content-type"));
        QCOMPARE(reqs[2].method, QByteArray("DELETE"));
        QVERIFY(!reqs[2].headers.contains("authorization"));
    }

    void aTrailingSlashIsJoinedAsIs() {
        // "http://h:p/" + "/api/rules" is "http://h:p//api/rules"; Qt's
        // loader sends the path as "/api/rules" (the daemon would redirect
        // "//api/rules" anyway).
        FakeHttpPeer peer([](const PeerRequest&) { return PeerAnswer{.body = "[]"}; });
        Http http(clock, limits);
        QVERIFY(QCoro::waitFor(api::send(http, {peer.url() + "/", {}, "c"}, "/api/rules", "GET")));
        // value(0) gives a default request when none arrived, so the comparison fails cleanly
        // where an index would be out of range.
        QCOMPARE(peer.requests().value(0).target, QByteArray("/api/rules"));
    }

    void aBadAddressSendsNothing_data() {
        QTest::addColumn<QString>("api");
        QTest::newRow("a space") << "http://bad host:8553";
        QTest::newRow("no scheme") << "127.0.0.1:8553";
        QTest::newRow("no host") << "http://";
        QTest::newRow("port past 16 bits") << "http://127.0.0.1:99999999999999999999";
        // Only "/api/rules" is left after joining, with neither scheme nor host.
        QTest::newRow("empty") << "";
    }
    void aBadAddressSendsNothing() {
        QFETCH(QString, api);
        Http http(clock, limits);
        auto r = QCoro::waitFor(api::send(http, {api, {}, "c"}, "/api/rules", "GET"));
        QVERIFY(!r);
        // Status 0 marks a failure that came from no server, and describe() then gives the bare
        // text without a number.
        QCOMPARE(r.error(), Failure(APIError{0, "Bad server address"}));
        QCOMPARE(describe(r.error()), QString("Bad server address"));
        auto e = QCoro::waitFor(api::enroll(http, {api, {}, "c"}));
        QCOMPARE(e.error(), Failure(APIError{0, "Bad server address"}));
    }

    void redirectsStayOnTheOrigin() {
        // Made before the peer, whose handler captures it by reference to build the absolute
        // Location.
        FakeHttpPeer other([](const PeerRequest&) { return PeerAnswer{.body = "{}"}; });
        FakeHttpPeer peer([&](const PeerRequest& req) {
            if (req.target == "/api/moved") return PeerAnswer{.status = 301, .headers = {{"Location", "/api/here"}}};
            if (req.target == "/api/away")
                return PeerAnswer{.status = 301, .headers = {{"Location", (other.url() + "/api/x").toUtf8()}}};
            return PeerAnswer{.body = "same origin"};
        });
        Http http(clock, limits);
        auto same = QCoro::waitFor(api::send(http, {peer.url(), "wt_secret", "c"}, "/api/moved", "GET"));
        QCOMPARE(outcome(same), QString("ok same origin"));
        // Request 0 is /api/moved and request 1 the followed /api/here. The token has to go along,
        // or a redirect within the daemon would lose the caller's authorization.
        QCOMPARE(peer.requests().value(1).headers.value("authorization"), QByteArray("Bearer wt_secret"));
        auto away = QCoro::waitFor(api::send(http, {peer.url(), "wt_secret", "c"}, "/api/away", "GET"));
        QVERIFY(!away);
        // The important half: the other port is a different origin, and not even a request without
        // a token may reach it.
        QVERIFY(other.requests().isEmpty());
    }

    void getDecodesStrictly() {
        FakeHttpPeer peer([](const PeerRequest& req) {
            if (req.target == "/api/discovery")
                return PeerAnswer{.body = j("{'name':'office','dns_port':53,'auth_required':true}")};
            return PeerAnswer{.status = 204};
        });
        Http http(clock, limits);
        auto info = QCoro::waitFor(api::get<DiscoveryInfo>(http, {peer.url(), {}, "c"}, "/api/discovery"));
        QVERIFY(info);
        QCOMPARE(info->name, QString("office"));
        // A 204 is a success for send(), so its empty body gets as far as decode() and fails
        // there, as a DecodeError and not an APIError.
        auto empty = QCoro::waitFor(api::get<DiscoveryInfo>(http, {peer.url(), {}, "c"}, "/api/summary"));
        QVERIFY(!empty);
        QVERIFY(std::holds_alternative<DecodeError>(empty.error()));
    }

    void enroll_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("want");
        QTest::newRow("token") << 200 << j("{'token':'wt_0123','client_id':'0011223344556677'}") << "token wt_0123";
        QTest::newRow("empty object") << 200 << QByteArray("{}") << "none";
        QTest::newRow("token a number") << 200 << j("{'token':5}") << "none";
        // The array holds the word "token" but has no such key; valid JSON of the wrong shape
        // counts as still waiting.
        QTest::newRow("an array") << 200 << j("['token']") << "none";
        // Only a 200 body that can't be parsed is a decode failure.
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "decode";
        QTest::newRow("pending") << 202 << j("{'status':'pending'}") << "none";
        QTest::newRow("already enrolled") << 409 << QByteArray("already enrolled; ask the admin to issue a new token\n")
                                          << "api 409 already enrolled; ask the admin to issue a new token";
        // A success for send(), but enrollment knows only 200 and 202, so the body becomes the
        // error's message.
        QTest::newRow("201") << 201 << QByteArray("{}") << "api 201 {}";
        QTest::newRow("204") << 204 << QByteArray() << "api 204 ";
        QTest::newRow("slow down") << 429 << QByteArray("slow down\n") << "api 429 slow down";
        QTest::newRow("disabled") << 403 << QByteArray("enrollment is disabled; ask the admin for a token\n")
                                  << "api 403 enrollment is disabled; ask the admin for a token";
    }
    void enroll() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, want);
        FakeHttpPeer peer([&](const PeerRequest&) { return PeerAnswer{.status = status, .body = body}; });
        Http http(clock, limits);
        // The old token is passed on purpose, to show below that it is not sent.
        auto r = QCoro::waitFor(api::enroll(http, {peer.url(), "wt_old", "0011223344556677"}));
        QString got;
        // The first star opens the reply and the second the optional token inside it.
        if (r)
            got = *r ? "token " + **r : "none";
        else
            got = outcome(std::unexpected(r.error()));
        QCOMPARE(got, want);
        // Enrollment carries none of the client's own headers, even with a token.
        const PeerRequest req = peer.requests().value(0);
        QCOMPARE(req.method, QByteArray("POST"));
        QCOMPARE(req.target, QByteArray("/api/enroll"));
        QVERIFY(!req.headers.contains("authorization"));
        QVERIFY(!req.headers.contains("x-wardlet-client"));
        QVERIFY(!req.headers.contains("x-wardlet-name"));
        QCOMPARE(req.headers.value("content-type"), QByteArray("application/json"));
        auto sent = base::parseJson(req.body.toStdString());
        QVERIFY(sent);
        // The name is taken from hostName() because it differs from machine to machine.
        QVERIFY(*sent == (base::Json{{"id", "0011223344556677"}, {"name", hostName().toStdString()}}));
    }
};

}  // namespace wardlet::app::api

// Runs under a QCoreApplication: waitFor(), the peer and the real-time waits need an event loop,
// but no display.
QTEST_GUILESS_MAIN(wardlet::app::api::ServerClientTest)
#include "server_client_test.moc"
