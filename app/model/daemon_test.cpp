// The app's client and model against the real wardletd, started by the test
// on loopback ports with a fake upstream and no list to download.
#include <qcoro/qcorotask.h>

#include <QSettings>
#include <QTest>
#include <chrono>
#include <thread>

#include "api/records.hpp"
#include "api/server_client.hpp"
#include "model/app_model.hpp"
#include "model/local_daemon.hpp"
#include "model/testing/loopback_daemon.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"
#include "testing/daemon_process.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/files.hpp"
#include "testing/free_port.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::app::model {

using namespace api;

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
    platform::FakeKeychain keychain;
    QString api;
    std::uint16_t apiPort = 0;

    std::filesystem::path data() const { return tmp->path() / "data"; }

    // Starts wardletd and waits until its API answers. Its "dashboard on" line
    // names the configured address, so the API gets a free port of its own.
    void start(std::vector<std::string> extra, std::uint16_t port = wardlet::testing::freePort()) {
        std::string why;
        daemon = startLoopbackDaemon(WARDLETD_BINARY, tmp->path(), port, upstream->Address(),
                                     std::move(extra), &why);
        QVERIFY2(daemon, why.c_str());
        api = QStringLiteral("http://127.0.0.1:%1").arg(port);
        apiPort = port;
    }

    // The model of the app with its own local steps, the daemon's API as
    // the installed address.
    std::unique_ptr<AppModel> makeLocalModel(QSettings& settings, Http& http) {
        settings.setValue(kDataDirectoryKey, QString::fromStdString(data().string()));
        settings.setValue(kProbePortsKey, QString());
        AppModel::Deps deps{settings, clock, http, keychain};
        deps.makeLocal = [this](AppModel& m) {
            return std::make_unique<LocalDaemon>(LocalDaemon::Deps{m, api});
        };
        return std::make_unique<AppModel>(std::move(deps));
    }

    // The daemon's API by an address that reaches it but is no loopback
    // name, so the app treats it as another machine's and enrolls.
    QString asRemote() const { return QStringLiteral("http://[::ffff:127.0.0.1]:%1").arg(apiPort); }

    // The model of an app on this machine, finding the daemon's data
    // directory where the daemon keeps it.
    std::unique_ptr<AppModel> makeModel(QSettings& settings, Http& http) {
        settings.setValue(kDataDirectoryKey, QString::fromStdString(data().string()));
        return std::make_unique<AppModel>(AppModel::Deps{settings, clock, http, keychain});
    }

    // A fresh directory for the next daemon, holding no list to download:
    // nothing may leave this machine.
    void freshData() {
        tmp = std::make_unique<wardlet::testing::TempDir>();
        QVERIFY(withoutLists(data()));
    }

  private slots:
    void init() {
        upstream = std::make_unique<wardlet::testing::FakeUpstream>();
        freshData();
    }

    void cleanup() {
        daemon.reset();
        upstream.reset();
        tmp.reset();
    }

    void everyRecordDecodesFromTheRealAnswer() {
        start({});
        Http http(clock);
        QSettings settings(tmp->path().c_str() + QString("/app.ini"), QSettings::IniFormat);
        auto m = makeModel(settings, http);
        // A loopback server with no token in the keychain: the daemon's own
        // token file.
        auto local = QCoro::waitFor(m->clientFor({"local", "This Mac", api}));
        QVERIFY2(local, qPrintable(m->bannerText()));
        QVERIFY(local->token && local->token->size() == 32);
        const ServerClient admin = *local;

        auto info = QCoro::waitFor(
            get<DiscoveryInfo>(http, {api, {}, "0011223344556677"}, "/api/discovery"));
        QVERIFY2(info, why(info));
        QVERIFY(info->auth_required);  // loopback too: every daemon has a token
        QCOMPARE(info->id.size(), 16);
        QCOMPARE(info->dns_port, 0);  // the DNS port as configured ("-dns 127.0.0.1:0")
        QCOMPARE(info->enroll, QString("off"));

        auto blocking = QCoro::waitFor(get<BlockingState>(http, admin, "/api/blocking?self=1"));
        QVERIFY2(blocking, why(blocking));
        QVERIFY(blocking->enabled);
        QVERIFY(QCoro::waitFor(
            send(http, admin, "/api/rules", "POST",
                 base::Json{{"domain", "ads.example"}, {"kind", "deny"}, {"scope", "self"}})));
        auto rules = QCoro::waitFor(get<QList<RuleItem>>(http, admin, "/api/rules"));
        QVERIFY2(rules, why(rules));
        QCOMPARE(rules->size(), 1);
        QCOMPARE(rules->value(0).domain, QString("ads.example"));
        QCOMPARE(rules->value(0).kind, QString("deny"));
        auto summary = QCoro::waitFor(get<SummaryStats>(http, admin, "/api/summary"));
        QVERIFY2(summary, why(summary));
        auto page =
            QCoro::waitFor(get<QueryPageResp>(http, admin, "/api/queries?blocked=1&limit=5"));
        QVERIFY2(page, why(page));
        auto net = QCoro::waitFor(get<NetStatus>(http, admin, "/api/pfstatus"));
        QVERIFY2(net, why(net));
        QVERIFY(!net->pf);

        // Without a token the daemon refuses; a standalone one enrolls nobody.
        auto anonymous = QCoro::waitFor(
            get<BlockingState>(http, {api, {}, "0011223344556677"}, "/api/blocking?self=1"));
        QVERIFY(!anonymous);
        QCOMPARE(anonymous.error(), Failure(APIError{401, "unauthorized"}));
        auto enrolled = QCoro::waitFor(enroll(http, {api, {}, "0011223344556677"}));
        QVERIFY(!enrolled);
        QCOMPARE(enrolled.error(),
                 Failure(APIError{403, "enrollment is disabled; ask the admin for a token"}));
    }

    void approvedEnrollmentGivesAToken() {
        start({"-mode", "server", "-enroll", "approve"});
        Http http(clock);
        QSettings settings(tmp->path().c_str() + QString("/app.ini"), QSettings::IniFormat);
        auto m = makeModel(settings, http);
        const ServerClient self{api, {}, m->clientID()};
        auto admin = QCoro::waitFor(m->clientFor({"admin", "This Mac", api}));
        QVERIFY(admin);

        auto pending = QCoro::waitFor(enroll(http, self));
        QVERIFY2(pending, why(pending));
        QCOMPARE(*pending, std::nullopt);
        // One attempt per address every 3 s: asked again at once, the daemon
        // says so (the poll asks again in its next cycle).
        auto again = QCoro::waitFor(enroll(http, self));
        QVERIFY(!again);
        QCOMPARE(again.error(), Failure(APIError{429, "slow down"}));

        QVERIFY(QCoro::waitFor(
            send(http, *admin, "/api/enrollments/" + m->clientID() + "/approve", "POST")));
        auto token = QCoro::waitFor(enroll(http, self));
        QVERIFY2(token, why(token));
        QVERIFY(token->has_value());
        QVERIFY((*token)->startsWith("wt_"));

        // Stored under the server's id, and used from there for this server.
        auto info = QCoro::waitFor(get<DiscoveryInfo>(http, self, "/api/discovery"));
        QVERIFY(info);
        QCoro::waitFor(m->storeToken(info->id, **token));
        QCOMPARE(keychain.items.value(info->id), **token);
        auto client = QCoro::waitFor(m->clientFor({info->id, info->name, api}));
        QVERIFY(client);
        QCOMPARE(client->token, *token);
        auto blocking = QCoro::waitFor(get<BlockingState>(http, *client, "/api/blocking?self=1"));
        QVERIFY2(blocking, why(blocking));
        auto me = QCoro::waitFor(send(http, *client, "/api/me", "GET"));
        QVERIFY2(me, why(me));
        QVERIFY(me->contains("\"role\":\"client\""));
    }

    // The app on another machine: its enrollment waits for the admin, the
    // approval makes it ready in the next cycle with the token stored under
    // the server's id; a revoked token leaves it denied, and the cycles do
    // not enroll again.
    void pendingApprovalReadyRevokedDenied() {
        start({"-mode", "server", "-enroll", "approve"});
        Http http(clock);
        QSettings settings(tmp->path().c_str() + QString("/app.ini"), QSettings::IniFormat);
        auto m = makeModel(settings, http);
        auto admin = QCoro::waitFor(m->clientFor({"admin", "This Mac", api}));
        QVERIFY(admin);
        auto info = QCoro::waitFor(get<DiscoveryInfo>(http, *admin, "/api/discovery"));
        QVERIFY2(info, why(info));
        m->setKnown({{info->id, info->name, asRemote()}});
        m->setSelectedID(info->id);

        QCoro::waitFor(m->refresh());
        QCOMPARE(m->link(), Link{Link::Kind::pending});
        QVERIFY(QCoro::waitFor(
            send(http, *admin, "/api/enrollments/" + m->clientID() + "/approve", "POST")));
        QCoro::waitFor(m->refresh());
        QCOMPARE(m->link(), Link{Link::Kind::ready});
        QVERIFY(keychain.items.value(info->id).startsWith("wt_"));
        QVERIFY(m->blocking() && m->blocking()->enabled);

        const base::Json revoke{{"revoked", true}};
        QVERIFY(
            QCoro::waitFor(send(http, *admin, "/api/clients/" + m->clientID(), "PATCH", revoke)));
        QCoro::waitFor(m->refresh());
        QVERIFY2(m->link().is(Link::Kind::denied), qPrintable(m->linkText()));
        const QString token = keychain.items.value(info->id);
        // Enrolling again would be told "access was revoked by the admin";
        // the cycles never ask.
        for (int i = 0; i < 3; ++i) QCoro::waitFor(m->refresh());
        QVERIFY(m->link().is(Link::Kind::denied));
        QCOMPARE(keychain.items.value(info->id), token);
        auto pending = QCoro::waitFor(send(http, *admin, "/api/enrollments", "GET"));
        QVERIFY2(pending, why(pending));
        QVERIFY2(!pending->contains(m->clientID().toUtf8()), pending->constData());
    }

    // The daemon on this machine: found by the first detection and
    // connected with its own token; stopped, the link becomes unreachable
    // and detection says it is not running; restarted on its address, the
    // next cycle finds it and connects again.
    void stopUnreachableRestartFound() {
        start({});
        Http http(clock);
        QSettings settings(tmp->path().c_str() + QString("/app.ini"), QSettings::IniFormat);
        auto m = makeLocalModel(settings, http);
        QCoro::waitFor(m->detectLocal());
        QCOMPARE(m->localState(), LocalState::needsSetup);
        QCOMPARE(m->known().size(), 1);
        const KnownServer local = m->known()[0];
        QCOMPARE(local.api, api);
        QCOMPARE(local.id.size(), 16);
        QCOMPARE(m->selectedID(), std::optional<QString>(local.id));
        QVERIFY(QTest::qWaitFor([&] { return m->link().is(Link::Kind::ready) && !m->busy(); }));
        QCOMPARE(m->helperNote(),
                 QString("pf interception is off. Wardlet is not receiving DNS queries."));
        QCOMPARE(m->netError(), std::nullopt);

        daemon.reset();
        QCoro::waitFor(m->refresh());
        QCOMPARE(m->link(), Link{Link::Kind::unreachable});
        QCOMPARE(m->localState(), LocalState::notRunning);
        QCoro::waitFor(m->refresh());
        QCOMPARE(m->localNet(), std::nullopt);
        QCOMPARE(m->link(), Link{Link::Kind::unreachable});

        start({}, apiPort);
        QCoro::waitFor(m->refresh());
        QCOMPARE(m->localState(), LocalState::needsSetup);
        QCOMPARE(m->link(), Link{Link::Kind::ready});
        QCOMPARE(m->known(), QList<KnownServer>{local});
        QVERIFY(m->blocking() && m->blocking()->enabled);
    }

    // Another machine's server selected, its enrollment approved, and the
    // daemon on this machine chosen while that connect is under way: the
    // old run writes nothing, and this machine's daemon is connected with
    // its own token in the same connect().
    void selectDuringConnect() {
        start({"-mode", "server", "-enroll", "approve"});
        Http http(clock);
        QSettings settings(tmp->path().c_str() + QString("/app.ini"), QSettings::IniFormat);
        auto m = makeModel(settings, http);
        const ServerClient self{api, {}, m->clientID()};
        auto admin = QCoro::waitFor(m->clientFor({"admin", "This Mac", api}));
        QVERIFY(admin);
        auto pending = QCoro::waitFor(enroll(http, self));
        QVERIFY2(pending, why(pending));
        QVERIFY(QCoro::waitFor(
            send(http, *admin, "/api/enrollments/" + m->clientID() + "/approve", "POST")));
        auto remoteInfo = QCoro::waitFor(get<DiscoveryInfo>(http, *admin, "/api/discovery"));
        QVERIFY2(remoteInfo, why(remoteInfo));
        const KnownServer remote{remoteInfo->id, remoteInfo->name, asRemote()};
        // The enrollment limit allows one attempt per address every 3 s.
        std::this_thread::sleep_for(3100ms);

        auto remoteDaemon = std::move(daemon);
        auto remoteData = std::move(tmp);
        freshData();
        start({});
        QSettings localSettings(tmp->path().c_str() + QString("/app.ini"), QSettings::IniFormat);
        auto lm = makeModel(localSettings, http);
        auto localAdmin = QCoro::waitFor(lm->clientFor({"admin", "This Mac", api}));
        QVERIFY(localAdmin);
        auto localInfo = QCoro::waitFor(get<DiscoveryInfo>(http, *localAdmin, "/api/discovery"));
        QVERIFY2(localInfo, why(localInfo));
        QVERIFY(localInfo->id != remote.id);
        const KnownServer local{localInfo->id, localInfo->name, api};
        lm.reset();

        // The app on this machine: its data directory is the local daemon's.
        settings.setValue(kDataDirectoryKey, QString::fromStdString(data().string()));
        m = std::make_unique<AppModel>(AppModel::Deps{settings, clock, http, keychain});
        m->setKnown({remote, local});
        m->setSelectedID(remote.id);
        auto first = m->connect();
        QVERIFY(m->busy());
        m->select(local.id);
        QCoro::waitFor(std::move(first));
        QVERIFY(QTest::qWaitFor([&] { return !m->busy(); }));
        QVERIFY2(m->link().is(Link::Kind::ready), qPrintable(m->linkText()));
        QCOMPARE(m->info()->id, local.id);
        QCOMPARE(m->selectedID(), std::optional<QString>(local.id));
        QVERIFY(m->blocking() && m->blocking()->enabled);
        // An enrollment's token stays with its own server.
        QVERIFY(!keychain.items.contains(local.id) ||
                keychain.items.value(local.id) != keychain.items.value(remote.id));
    }
};

}  // namespace wardlet::app::model

QTEST_GUILESS_MAIN(wardlet::app::model::DaemonTest)
#include "daemon_test.moc"
