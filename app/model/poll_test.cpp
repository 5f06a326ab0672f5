// The poll loop on virtual time, the connection and the pull against
// scripted daemons on loopback.
#include <qcoro/qcorotask.h>

#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "api/testing/fake_http_peer.hpp"
#include "model/app_model.hpp"
#include "model/testing/model_test_support.hpp"
#include "model/testing/scripted_daemon.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"

namespace wardlet::app::model {
namespace {

using namespace std::chrono_literals;
using api::PeerAnswer;

// Records every local step; detectLocal may take virtual time.
class RecordingLocalSteps final : public LocalSteps {
  public:
    explicit RecordingLocalSteps(platform::Clock& clock) : clock_(clock) {}

    QCoro::Task<> detectLocal() override {
        calls << "detectLocal";
        if (detectTakes > 0ms) co_await platform::sleep(clock_, detectTakes);
    }
    QCoro::Task<> probeLocal() override {
        calls << "probeLocal";
        co_return;
    }
    QCoro::Task<> refreshHelper() override {
        calls << "refreshHelper";
        co_return;
    }
    QCoro::Task<> syncHelperTarget() override {
        calls << "syncHelperTarget";
        co_return;
    }
    QCoro::Task<> refreshLocalNet(api::ServerClient client) override {
        calls << "refreshLocalNet " + client.token.value_or("-");
        co_return;
    }
    QCoro::Task<> refreshLocalStatus() override {
        calls << "refreshLocalStatus";
        co_return;
    }
    QCoro::Task<> connectLocal(bool) override {
        calls << "connectLocal";
        co_return;
    }

    QStringList calls;
    std::chrono::milliseconds detectTakes{0};

  private:
    platform::Clock& clock_;
};

}  // namespace

class PollTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    platform::FakeClock clock;
    api::Http http{clock};
    platform::FakeKeychain keychain;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<RecordingLocalSteps> local;

    std::unique_ptr<AppModel> model() {
        return std::make_unique<AppModel>(AppModel::Deps{*settings,
                                                         clock,
                                                         http,
                                                         keychain,
                                                         {QLocale::c(), QTimeZone::utc()},
                                                         nullptr,
                                                         local.get()});
    }

    // Virtual time a millisecond at a time; the clock's alarms resume their
    // coroutines through the event loop.
    void advance(std::chrono::milliseconds by) {
        for (auto t = 0ms; t < by; ++t) {
            clock.advance(1ms);
            QCoreApplication::processEvents();
        }
    }

  private slots:
    void init() {
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        settings->clear();
        useLocalTokenFile(*settings, dir);
        keychain.items.clear();
        local = std::make_unique<RecordingLocalSteps>(clock);
    }

    // Probe in cycles 1, 7, 13; heartbeat and rediscovery in 6 and 12 (and
    // when connect() reaches ready in cycle 1); a pull in every cycle. A
    // loopback daemon gets its own token file's token, never an enrollment.
    void cadence() {
        ScriptedDaemon d("office", /*authRequired=*/true);
        auto m = model();
        m->setKnown({known("s1", d)});
        m->setSelectedID("s1");

        QList<int> probes, heartbeats, discoveries, pulls;
        for (int cycle = 1; cycle <= 13; ++cycle) {
            const auto before = d.peer.requests().size();
            const auto probesBefore = local->calls.count("probeLocal");
            QCoro::waitFor(m->refresh());
            QCOMPARE(m->tick(), cycle);
            const auto sent = d.targets().mid(before);
            if (local->calls.count("probeLocal") > probesBefore) probes << cycle;
            if (sent.contains("POST /api/clients/heartbeat")) heartbeats << cycle;
            if (sent.contains("GET /api/discovery")) discoveries << cycle;
            if (sent.contains("GET /api/blocking?self=1")) pulls << cycle;
        }
        QCOMPARE(probes, (QList<int>{1, 7, 13}));
        QCOMPARE(heartbeats, (QList<int>{1, 6, 12}));
        QCOMPARE(discoveries, (QList<int>{1, 6, 12}));
        QCOMPARE(pulls.size(), 13);
        QCOMPARE(m->link(), Link{Link::Kind::ready});
        QVERIFY(!m->busy());
        QCOMPARE(m->rules().size(), 1);
        QCOMPARE(m->summary(), std::nullopt);
        QCOMPARE(m->recentBlockedTotal(), 7);
        for (const auto& r : d.peer.requests()) {
            QVERIFY(r.target != "/api/enroll");
            QCOMPARE(r.headers.value("authorization"), QByteArray("Bearer local-token"));
        }
        QVERIFY(local->calls.contains("refreshLocalNet local-token"));
        // Rediscovery with the same DNS port changes nothing, so the relay is
        // synced only by the connection.
        QCOMPARE(local->calls.count("syncHelperTarget"), 1);
    }

    // A cycle, then 5 s: a cycle that takes 3 s stretches the period to 8 s,
    // and the next cycle never starts before the pause ends.
    void loopTiming() {
        local->detectTakes = 3s;
        auto m = model();
        auto loop = m->pollForever();
        QCOMPARE(m->tick(), 0);  // detection under way
        advance(3s);
        QCOMPARE(m->tick(), 1);
        QCOMPARE(m->link(), Link{});  // no server selected
        advance(4999ms);
        QCOMPARE(local->calls.count("detectLocal"), 1);
        advance(1ms);
        QCOMPARE(local->calls.count("detectLocal"), 2);
        QCOMPARE(m->tick(), 1);
        advance(8s);
        QCOMPARE(m->tick(), 2);
        QCOMPARE(local->calls.count("detectLocal"), 3);
        advance(3s);
        QCOMPARE(m->tick(), 3);
        // A model goes only while its loop sleeps; the loop then ends.
        m.reset();
        advance(6s);
        QCOMPARE(local->calls.count("detectLocal"), 3);
    }

    // Every cycle ends by publishing the clock's time, so ages shown from it
    // move on even when the pulled rows stay the same.
    void eachCycleMovesNow() {
        clock.setNow(QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
        auto m = model();
        QSignalSpy moved(m.get(), &AppModel::nowChanged);
        auto loop = m->pollForever();
        QCOMPARE(moved.size(), 1);
        QCOMPARE(m->now(), QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
        advance(AppModel::kPollPause);
        QCOMPARE(moved.size(), 2);
        QCOMPARE(m->now(), QDateTime(QDate(2024, 5, 1), QTime(12, 0, 5), Qt::UTC));
        m.reset();  // the loop ends when it wakes
        advance(AppModel::kPollPause);
    }

    // A select during a connect: the old run writes nothing once it wakes and
    // the new selection is connected and pulled in the same connect().
    void selectDuringConnect() {
        ScriptedDaemon a("alpha"), b("beta");
        auto m = model();
        m->setKnown({known("a", a), known("b", b)});
        m->setSelectedID("a");
        auto first = m->connect();
        QVERIFY(m->busy());
        m->select("b");
        QCoro::waitFor(std::move(first));
        QVERIFY(settle([&] { return !m->busy(); }));
        QCOMPARE(a.targets(), (QList<QByteArray>{"GET /api/discovery"}));
        QCOMPARE(m->link(), Link{Link::Kind::ready});
        QCOMPARE(m->info()->name, QString("beta"));
        QCOMPARE(m->rules().value(0).domain, QString("beta.example"));
        QVERIFY(b.targets().contains("GET /api/rules"));
        QCOMPARE(settings->value(kSelectedKey).toString(), QString("b"));
    }

    // A cycle's pull for a server that is no longer selected stops at its
    // next answer.
    void selectDuringPull() {
        ScriptedDaemon a("alpha"), b("beta");
        auto m = model();
        m->setKnown({known("a", a), known("b", b)});
        m->setSelectedID("a");
        QCoro::waitFor(m->connect());
        QCOMPARE(m->rules().value(0).domain, QString("alpha.example"));
        auto cycle = m->refresh();
        m->select("b");
        QCOMPARE(m->rules(), QList<api::RuleItem>{});
        QCoro::waitFor(std::move(cycle));
        QVERIFY(m->rules().isEmpty() || m->rules().value(0).domain == "beta.example");
        QVERIFY(settle([&] { return !m->rules().isEmpty() && !m->busy(); }));
        QCOMPARE(m->rules().value(0).domain, QString("beta.example"));
    }

    // A failed blocking request sets the link, keeps the rules and still
    // fetches the rest; a denied link is left alone by the cycles.
    void pullFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Link>("link");
        QTest::newRow("401 with text")
            << 401 << QByteArray("token revoked") << Link::denied("token revoked");
        QTest::newRow("403 empty") << 403 << QByteArray() << Link::denied("HTTP 403");
        QTest::newRow("409") << 409 << QByteArray("conflict") << Link::denied("conflict");
        QTest::newRow("500") << 500 << QByteArray("boom") << Link{Link::Kind::unreachable};
        QTest::newRow("undecodable") << 200 << QByteArray("{}") << Link{Link::Kind::unreachable};
    }
    void pullFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Link, link);
        ScriptedDaemon d("office");
        auto m = model();
        m->setKnown({known("s1", d)});
        m->setSelectedID("s1");
        QCoro::waitFor(m->connect());
        QCOMPARE(m->link(), Link{Link::Kind::ready});
        d.answers["GET /api/blocking?self=1"] = {.status = status, .body = body};
        d.answers["GET /api/queries?blocked=1&limit=5"] = {.body = j("{'rows':[],'total':9}")};
        QCoro::waitFor(m->refresh());
        QCOMPARE(m->link(), link);
        QCOMPARE(m->rules().size(), 1);
        QCOMPARE(m->recentBlockedTotal(), 9);
        if (!link.is(Link::Kind::denied)) return;
        const auto sent = d.peer.requests().size();
        QCoro::waitFor(m->refresh());
        QCOMPARE(d.peer.requests().size(), sent);
        QCOMPARE(m->link(), link);
    }

    // A daemon that holds the enrollment for approval: pending after each
    // connect, then the token is stored under the server's id and the same
    // connect() reaches ready. (The IPv4-mapped address reaches the peer but
    // is no loopback name, so no local token file stands in.)
    void enrollmentPendingThenApproved() {
        ScriptedDaemon d("office", /*authRequired=*/true);
        d.answers["POST /api/enroll"] = {.status = 202, .body = j("{'status':'pending'}")};
        auto m = model();
        const auto api = QStringLiteral("http://[::ffff:127.0.0.1]:%1").arg(d.peer.port());
        m->setKnown({{"s1", "office", api}});
        m->setSelectedID("s1");
        QCoro::waitFor(m->refresh());
        QCOMPARE(m->link(), Link{Link::Kind::pending});
        QCoro::waitFor(m->refresh());
        QCOMPARE(m->link(), Link{Link::Kind::pending});
        QCOMPARE(d.targets().count("POST /api/enroll"), 2);
        d.answers["POST /api/enroll"] = {.body = j("{'token':'issued'}")};
        QCoro::waitFor(m->refresh());
        QCOMPARE(m->link(), Link{Link::Kind::ready});
        QCOMPARE(keychain.items.value("s1"), QString("issued"));
        QCOMPARE(d.peer.requests().last().headers.value("authorization"),
                 QByteArray("Bearer issued"));
        QCOMPARE(d.targets().count("POST /api/enroll"), 3);
    }

    // Selecting the selected server again clears the pulled fields, refreshes
    // the local status, then connects again; becoming active detects the
    // local daemon again.
    void reselectAndBecomeActive() {
        ScriptedDaemon d("office");
        auto m = model();
        m->setKnown({known("s1", d)});
        m->setSelectedID("s1");
        QCoro::waitFor(m->connect());
        const auto sent = d.peer.requests().size();
        m->select("s1");
        QVERIFY(m->rules().isEmpty());
        QCOMPARE(m->blocking(), std::nullopt);
        QCOMPARE(m->recentBlockedTotal(), 0);
        QVERIFY(settle([&] { return !m->rules().isEmpty() && !m->busy(); }));
        QCOMPARE(d.targets().mid(sent).value(0), QByteArray("GET /api/discovery"));
        QCOMPARE(local->calls.filter(QRegularExpression("^(refreshLocalStatus|syncHelperTarget)$")),
                 (QStringList{"syncHelperTarget", "refreshLocalStatus", "syncHelperTarget"}));
        m->becameActive();
        QCOMPARE(local->calls.last(), QString("detectLocal"));
    }

    void selectEmptyChangesNothing() {
        ScriptedDaemon d("office");
        auto m = model();
        m->setKnown({known("s1", d)});
        m->setSelectedID("s1");
        QCoro::waitFor(m->connect());
        m->select("");
        QCOMPARE(m->selectedID(), std::optional<QString>("s1"));
        QCOMPARE(m->rules().size(), 1);
        QVERIFY(!settings->contains(kSelectedKey));
        QVERIFY(!m->busy());
    }
};

}  // namespace wardlet::app::model

QTEST_MAIN(wardlet::app::model::PollTest)
#include "poll_test.moc"
