// The app's client against the real wardletd, started by the test on
// loopback ports with a fake upstream and no list to download.
#include <QTest>

#include <chrono>
#include <thread>

#include <qcoro/qcorotask.h>

#include "api/records.hpp"
#include "api/server_client.hpp"
#include "base/strings.hpp"
#include "platform/testing/fake_clock.hpp"
#include "store/store.hpp"
#include "testing/daemon_process.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/files.hpp"
#include "testing/free_port.hpp"
#include "testing/raw_http.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::app::api {

using namespace std::chrono_literals;

// The failure of a reply, for a check's message.
template <class T>
QByteArray why(const Reply<T>& r) {
    return r ? QByteArray() : describe(r.error()).toUtf8();
}

class DaemonTest : public QObject {
    Q_OBJECT

    std::unique_ptr<wardlet::testing::TempDir> tmp;
    std::unique_ptr<wardlet::testing::FakeUpstream> upstream;
    std::unique_ptr<wardlet::testing::DaemonProcess> daemon;
    platform::FakeClock clock;
    QString api;

    std::filesystem::path data() const { return tmp->path() / "data"; }

    // Starts wardletd and waits until its API answers. Its "dashboard on" line
    // names the configured address, so the API gets a free port of its own.
    void start(std::vector<std::string> extra) {
        const std::uint16_t port = wardlet::testing::freePort();
        std::vector<std::string> args = {"-data", data().string(), "-config", (tmp->path() / "config.json").string(),
                                         "-http", "127.0.0.1:" + std::to_string(port), "-dns", "127.0.0.1:0", "-upstream",
                                         upstream->Address(), "-category-catalog-url=", "-pf=false", "-sysdns=false"};
        args.insert(args.end(), extra.begin(), extra.end());
        daemon = std::make_unique<wardlet::testing::DaemonProcess>(
            WARDLETD_BINARY, args, std::vector<std::string>{"WARDLET_SYSTEM_ROOT=" + (tmp->path() / "root").string()});
        QVERIFY2(daemon->WaitForLine("dashboard on http://127\\.0\\.0\\.1:\\d+", 60s), daemon->Log().c_str());
        // The API listens last of all, just after that line.
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            wardlet::testing::RawHttpConn probe(port);
            if (probe.send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") && probe.read()) break;
            std::this_thread::sleep_for(10ms);
        }
        api = QStringLiteral("http://127.0.0.1:%1").arg(port);
    }

    QString adminToken() const {
        return QString::fromStdString(std::string(base::trim(wardlet::testing::readFile(data() / "api-token"))));
    }

private slots:
    void init() {
        tmp = std::make_unique<wardlet::testing::TempDir>();
        upstream = std::make_unique<wardlet::testing::FakeUpstream>();
        // No list to download: nothing may leave this machine.
        auto st = store::Store::Open(data());
        QVERIFY(st);
        auto all = (*st)->Lists();
        QVERIFY(all);
        for (const auto& l : *all) QVERIFY((*st)->DeleteList(l.ID));
        QVERIFY((*st)->Close());
    }

    void cleanup() {
        daemon.reset();
        upstream.reset();
        tmp.reset();
    }

    void everyRecordDecodesFromTheRealAnswer() {
        start({});
        Http http(clock);
        QVERIFY(std::filesystem::exists(data() / "api-token"));
        const ServerClient admin{api, adminToken(), "0011223344556677"};

        auto info = QCoro::waitFor(get<DiscoveryInfo>(http, {api, {}, "0011223344556677"}, "/api/discovery"));
        QVERIFY2(info, why(info));
        QVERIFY(info->auth_required);  // loopback too: every daemon has a token
        QCOMPARE(info->id.size(), 16);
        QCOMPARE(info->dns_port, 0);  // the DNS port as configured ("-dns 127.0.0.1:0")
        QCOMPARE(info->enroll, QString("off"));

        auto blocking = QCoro::waitFor(get<BlockingState>(http, admin, "/api/blocking?self=1"));
        QVERIFY2(blocking, why(blocking));
        QVERIFY(blocking->enabled);
        QVERIFY(QCoro::waitFor(send(http, admin, "/api/rules", "POST",
                                    base::Json{{"domain", "ads.example"}, {"kind", "deny"}, {"scope", "self"}})));
        auto rules = QCoro::waitFor(get<QList<RuleItem>>(http, admin, "/api/rules"));
        QVERIFY2(rules, why(rules));
        QCOMPARE(rules->size(), 1);
        QCOMPARE(rules->value(0).domain, QString("ads.example"));
        QCOMPARE(rules->value(0).kind, QString("deny"));
        auto summary = QCoro::waitFor(get<SummaryStats>(http, admin, "/api/summary"));
        QVERIFY2(summary, why(summary));
        auto page = QCoro::waitFor(get<QueryPageResp>(http, admin, "/api/queries?blocked=1&limit=5"));
        QVERIFY2(page, why(page));
        auto net = QCoro::waitFor(get<NetStatus>(http, admin, "/api/pfstatus"));
        QVERIFY2(net, why(net));
        QVERIFY(!net->pf);

        // Without a token the daemon refuses; a standalone one enrolls nobody.
        auto anonymous = QCoro::waitFor(get<BlockingState>(http, {api, {}, "0011223344556677"}, "/api/blocking?self=1"));
        QVERIFY(!anonymous);
        QCOMPARE(anonymous.error(), Failure(APIError{401, "unauthorized"}));
        auto enrolled = QCoro::waitFor(enroll(http, {api, {}, "0011223344556677"}));
        QVERIFY(!enrolled);
        QCOMPARE(enrolled.error(), Failure(APIError{403, "enrollment is disabled; ask the admin for a token"}));
    }

    void approvedEnrollmentGivesAToken() {
        start({"-mode", "server", "-enroll", "approve"});
        Http http(clock);
        const ServerClient self{api, {}, "8899aabbccddeeff"};
        const ServerClient admin{api, adminToken(), "0011223344556677"};

        auto pending = QCoro::waitFor(enroll(http, self));
        QVERIFY2(pending, why(pending));
        QCOMPARE(*pending, std::nullopt);
        // One attempt per address every 3 s: asked again at once, the daemon
        // says so (the poll asks again in its next cycle).
        auto again = QCoro::waitFor(enroll(http, self));
        QVERIFY(!again);
        QCOMPARE(again.error(), Failure(APIError{429, "slow down"}));

        QVERIFY(QCoro::waitFor(send(http, admin, "/api/enrollments/8899aabbccddeeff/approve", "POST")));
        auto token = QCoro::waitFor(enroll(http, self));
        QVERIFY2(token, why(token));
        QVERIFY(token->has_value());
        QVERIFY((*token)->startsWith("wt_"));

        auto blocking = QCoro::waitFor(get<BlockingState>(http, {api, *token, "8899aabbccddeeff"}, "/api/blocking?self=1"));
        QVERIFY2(blocking, why(blocking));
    }
};

}  // namespace wardlet::app::api

QTEST_GUILESS_MAIN(wardlet::app::api::DaemonTest)
#include "daemon_test.moc"
