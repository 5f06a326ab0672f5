// The relay's control client: its two announcement files, read afresh for
// every request.
#include "api/helper_client.hpp"

#include <qcoro/qcorotask.h>

#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "api/records.hpp"
#include "api/testing/fake_http_peer.hpp"
#include "platform/testing/fake_clock.hpp"

// Declared before any use, so every build sees the same type ids.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace wardlet::app::api {
namespace {

// JSON text written with single quotes, so that test data reads plainly.
QByteArray j(const char* text) { return QByteArray(text).replace('\'', '"'); }

// The stream is a temporary, closed at the end of the statement, so the data is in the file before
// a test reads it back. Truncation lets a second call replace a longer earlier token.
void write(const std::filesystem::path& path, const QByteArray& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.constData(), data.size());
}

}  // namespace

// Checks the reading of the files by a table of cases, then sends whole requests to a fake peer
// whose port the test writes into relay.info. The tests make their own temporary directories, so
// no file of one is seen by another.
class HelperClientTest : public QObject {
    Q_OBJECT

    platform::FakeClock clock;

  private slots:
    // Apart from "no files", a row spoils at most one of the two files and expects the other to
    // give its value still, since token() and base() do not depend on each other.
    void announcement_data() {
        QTest::addColumn<QByteArray>("token");  // null: no file
        QTest::addColumn<QByteArray>("info");   // null: no file
        QTest::addColumn<std::optional<QString>>("wantToken");
        QTest::addColumn<std::optional<QString>>("wantBase");
        const QByteArray info = j("{'control':'127.0.0.1:8053'}");
        QTest::newRow("both") << QByteArray("00ff\n") << info << std::optional<QString>("00ff")
                              << std::optional<QString>("http://127.0.0.1:8053");
        QTest::newRow("no files") << QByteArray() << QByteArray() << std::optional<QString>()
                                  << std::optional<QString>();
        // QByteArray("") is empty but not null, so the file is written with no bytes. The result
        // is an empty token and not a missing one, a difference request() relies on.
        QTest::newRow("empty token") << QByteArray("") << info << std::optional<QString>("")
                                     << std::optional<QString>("http://127.0.0.1:8053");
        // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
        QTest::newRow("token not UTF-8")
            << QByteArray("\xff\xfe") << info << std::optional<QString>()
            << std::optional<QString>("http://127.0.0.1:8053");
        // These are 65537 bytes, one more than 64 KiB. The file has to be refused whole, as a
        // token cut to size would be a wrong one.
        QTest::newRow("huge token")
            << QByteArray(64 * 1024 + 1, 'a') << info << std::optional<QString>()
            << std::optional<QString>("http://127.0.0.1:8053");
        // A bare port number is not turned into text: base() takes only a string.
        QTest::newRow("control a number")
            << QByteArray("t") << QByteArray(j("{'control':8053}")) << std::optional<QString>("t")
            << std::optional<QString>();
        QTest::newRow("empty object") << QByteArray("t") << QByteArray("{}")
                                      << std::optional<QString>("t") << std::optional<QString>();
        QTest::newRow("not JSON") << QByteArray("t") << QByteArray("control=1")
                                  << std::optional<QString>("t") << std::optional<QString>();
        // The right address inside an array does not count, because base() looks up "control" only
        // in an object.
        QTest::newRow("an array") << QByteArray("t") << QByteArray(j("['127.0.0.1:8053']"))
                                  << std::optional<QString>("t") << std::optional<QString>();
        QTest::newRow("deep nesting")
            << QByteArray("t") << QByteArray(100, '[') + QByteArray(100, ']')
            << std::optional<QString>("t") << std::optional<QString>();
        // Sound JSON but for its size: the 70000 bytes of padding alone exceed 64 KiB. The closing
        // quote is written as a real one because j() converts only the first part.
        QTest::newRow("huge info")
            << QByteArray("t")
            << QByteArray(j("{'control':'127.0.0.1:8053','pad':'")) + QByteArray(70000, 'x') + "\"}"
            << std::optional<QString>("t") << std::optional<QString>();
    }
    void announcement() {
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, info);
        QFETCH(std::optional<QString>, wantToken);
        QFETCH(std::optional<QString>, wantBase);
        QTemporaryDir dir;
        const std::filesystem::path data = dir.path().toStdString();
        // A null column leaves its file out altogether, while an empty one still creates it.
        if (!token.isNull()) write(data / "relay.token", token);
        if (!info.isNull()) write(data / "relay.info", info);
        HelperClient helper{data};
        QCOMPARE(helper.token(), wantToken);
        QCOMPARE(helper.base(), wantBase);
    }

    // Sends two requests from the same directory and changes the token file between them, so the
    // second shows that nothing of the first token is kept.
    void requestsCarryOnlyTheRelayToken() {
        FakeHttpPeer relay([](const PeerRequest&) { return PeerAnswer{.body = "{}"}; });
        QTemporaryDir dir;
        const std::filesystem::path data = dir.path().toStdString();
        write(data / "relay.token", "0123abcd\n");
        write(data / "relay.info",
              QString::fromUtf8(j("{'control':'127.0.0.1:%1'}")).arg(relay.port()).toUtf8());
        Http http(clock);
        auto r = QCoro::waitFor(request(http, {data}, "/relay/enable", "POST",
                                        base::Json{{"mode", "auto"}, {"takeover", false}}));
        QVERIFY(r);
        // A restarted relay's new token is used at the next request.
        write(data / "relay.token", "");
        // The token file is empty now, so this request must arrive without an Authorization
        // header, which the last check confirms.
        QVERIFY(QCoro::waitFor(request(http, {data}, "/relay/status", "GET")));
        const auto& reqs = relay.requests();
        // QCOMPARE leaves the test when it fails, so the count has to be checked before the
        // requests are indexed.
        QCOMPARE(reqs.size(), 2);
        QCOMPARE(reqs[0].target, QByteArray("/relay/enable"));
        QCOMPARE(reqs[0].headers.value("authorization"), QByteArray("Bearer 0123abcd"));
        QCOMPARE(reqs[0].headers.value("content-type"), QByteArray("application/json"));
        QVERIFY(!reqs[0].headers.contains("x-wardlet-client"));
        QVERIFY(!reqs[0].headers.contains("x-wardlet-name"));
        QVERIFY(!reqs[1].headers.contains("authorization"));
    }

    // Follows a conflict report through the error path: expectSuccess() refuses status 409 and
    // puts the body into the APIError message, from which the caller can still decode the record.
    void aConflictIsAnAPIError() {
        const QByteArray report = j("{'conflict':true,'editable':false,'rules':[],'port':5300}");
        FakeHttpPeer relay(
            [&](const PeerRequest&) { return PeerAnswer{.status = 409, .body = report + "\n"}; });
        QTemporaryDir dir;
        const std::filesystem::path data = dir.path().toStdString();
        write(data / "relay.token", "t");
        write(data / "relay.info",
              QString::fromUtf8(j("{'control':'127.0.0.1:%1'}")).arg(relay.port()).toUtf8());
        Http http(clock);
        auto r = QCoro::waitFor(request(http, {data}, "/relay/enable", "POST"));
        QVERIFY(!r);
        QCOMPARE(r.error(), Failure(APIError{409, QString::fromUtf8(report)}));
        auto conflict = decode<PFConflict>(std::get<APIError>(r.error()).message.toUtf8());
        QVERIFY(conflict);
        QCOMPARE(conflict->port, 5300);
    }

    // With neither file there is no address to send to. The failure has status 0, but describe()
    // shows only its message because that is not empty.
    void unannouncedSendsNothing() {
        QTemporaryDir dir;
        Http http(clock);
        auto r = QCoro::waitFor(request(http, {dir.path().toStdString()}, "/relay/status", "GET"));
        QVERIFY(!r);
        QCOMPARE(describe(r.error()), QString("The helper has not announced itself"));
    }
};

}  // namespace wardlet::app::api

// Runs the tests under a QCoreApplication, which gives the network classes and QCoro::waitFor()
// their event loop without needing a display.
QTEST_GUILESS_MAIN(wardlet::app::api::HelperClientTest)
#include "helper_client_test.moc"
