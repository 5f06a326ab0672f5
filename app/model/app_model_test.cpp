// The model's settings, start-up, change signals and tokens.
#include "model/app_model.hpp"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

#include <qcoro/qcorotask.h>

#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"

namespace wardlet::app::model {
namespace {

using namespace std::chrono_literals;

// JSON text written with single quotes, so that test data reads plainly.
QByteArray j(const char* text) { return QByteArray(text).replace('\'', '"'); }

// Counts runs of countingStartup across all models in the process. init() does not reset it, so a
// test that reads it must zero it first.
int startups = 0;

// Stands in for the real start-up work. The count rises before the first suspension, so it can be
// checked straight after start(). The rest waits on the model's clock, here the fake one, until a
// test advances it by 1 s.
QCoro::Task<> countingStartup(AppModel& model) {
    ++startups;
    co_await platform::sleep(model.clock(), 1s);
    model.setLocalState(LocalState::notRunning);
}

}  // namespace

// Qt Test runs every test function on one instance of this class, so the members below outlive
// each test and init() has to clear what a test leaves in them.
class AppModelTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Must stay declared above http, whose initializer takes it: members are built in declaration
    // order.
    platform::FakeClock clock;
    api::Http http{clock};
    platform::FakeKeychain keychain;

    QString file() const { return dir.filePath("settings.ini"); }
    std::filesystem::path data() const { return dir.filePath("data").toStdString(); }

    // Opens the test's settings file. A second call in the same test sees what the first stored,
    // which is how a restart is played.
    std::unique_ptr<QSettings> settings() {
        auto s = std::make_unique<QSettings>(file(), QSettings::IniFormat);
        // Seeded only when absent, so that a reopened file keeps its own value.
        if (!s->contains(kDataDirectoryKey)) s->setValue(kDataDirectoryKey, QString::fromStdString(data().string()));
        return s;
    }

    // The result refers to s, so the settings must outlive the model; each test declares them
    // first. The C locale and UTC keep formatted text the same on every machine.
    AppModel::Deps deps(QSettings& s) { return {s, clock, http, keychain, {QLocale::c(), QTimeZone::utc()}, countingStartup}; }

private slots:
    // Runs before each test function. Without the settings file the next model starts as on a
    // first launch, and the data directory exists but is empty, so it holds no token file. The
    // clock is not set back: time advanced by one test stays advanced.
    void init() {
        QFile::remove(file());
        keychain.items.clear();
        keychain.failWrites = false;
        std::filesystem::remove_all(data());
        std::filesystem::create_directories(data());
    }

    void firstLaunch() {
        auto s = settings();
        AppModel m(deps(*s));
        QVERIFY(QRegularExpression("^[0-9a-f]{16}$").match(m.clientID()).hasMatch());
        // QSettings objects on one file in one process see each other's changes at once, so no
        // sync is needed before this read.
        QSettings reread(file(), QSettings::IniFormat);
        QCOMPARE(reread.value(kClientIDKey).toString(), m.clientID());
        QCOMPARE(reread.value(kDNSMethodKey).toString(), QString("auto"));
        QCOMPARE(reread.value(kProbePortsKey).toString(), QString("8553"));
        QVERIFY(m.known().isEmpty());
        QCOMPARE(m.selectedID(), std::nullopt);
        QCOMPARE(m.link(), Link{});
        QCOMPARE(m.localState(), LocalState::checking);
        QCOMPARE(m.pauseSeconds(), 300);
        QCOMPARE(m.rulesFilterKind(), QString("all"));
        QCOMPARE(m.selectedSection(), NavigationSection::protection);
        QCOMPARE(m.banner(), std::nullopt);
        QCOMPARE(m.headline(), QString("No server found yet"));
        QCOMPARE(m.pauses().size(), 8);
    }

    // The inner block destroys the model and its settings before the second pair opens the same
    // file, so the values below can only come from what was stored.
    void settingsSurviveARestart() {
        QString id;
        {
            auto s = settings();
            AppModel m(deps(*s));
            id = m.clientID();
            m.setDnsMethod("pf");
            m.setProbePorts("8553,9553");
            m.setKnown({{"a1", "Office", "http://10.0.0.2:8553"}, {"http://127.0.0.1:8553", "This Mac", "http://127.0.0.1:8553"}});
            m.setSelectedID("a1");
            m.persist();
        }
        auto s = settings();
        AppModel m(deps(*s));
        QCOMPARE(m.clientID(), id);
        QCOMPARE(m.dnsMethod(), QString("pf"));
        QCOMPARE(m.probePorts(), QString("8553,9553"));
        QCOMPARE(m.known().size(), 2);
        QCOMPARE(m.known().at(1).api, QString("http://127.0.0.1:8553"));
        QCOMPARE(m.selectedID(), std::optional<QString>("a1"));
        // server() looks the selected id up in the known list: "a1" gives the entry named Office.
        QCOMPARE(m.server()->name, QString("Office"));

        m.setSelectedID(std::nullopt);
        m.persist();
        // Clearing the selection removes the key; it does not leave an empty value behind.
        QVERIFY(!QSettings(file(), QSettings::IniFormat).contains(kSelectedKey));
    }

    // Stored values are taken without checks: the id is not replaced by a fresh one, and a
    // selection that matches no known server is kept while server() gives nothing.
    void aStoredClientIDIsUsedAsStored() {
        auto s = settings();
        s->setValue(kClientIDKey, "not-hex");
        s->setValue(kSelectedKey, "nowhere");
        AppModel m(deps(*s));
        QCOMPARE(m.clientID(), QString("not-hex"));
        QCOMPARE(m.selectedID(), std::optional<QString>("nowhere"));
        QCOMPARE(m.server(), std::nullopt);
    }

    void unreadableServersAreKept_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("garbage") << QByteArray("\x01\x02 not json");
        QTest::newRow("an entry without api") << j("[{'id':'a','name':'b'}]");
        QTest::newRow("a null entry") << QByteArray("[null]");
        QTest::newRow("an object") << j("{'id':'a'}");
        // The 80 opening and 80 closing brackets balance, so this is well-formed JSON and only its
        // nesting depth makes it unreadable.
        QTest::newRow("too deep") << QByteArray(80, '[') + QByteArray(80, ']');
        QTest::newRow("truncated") << j("[{'id':'a','name':'b','api':'http://x:1'");
    }
    void unreadableServersAreKept() {
        QFETCH(QByteArray, stored);
        {
            auto s = settings();
            s->setValue(kServersKey, stored);
        }
        auto s = settings();
        AppModel m(deps(*s));
        QVERIFY(m.known().isEmpty());
        QVERIFY(m.banner());
        QVERIFY2(m.banner()->contains("servers.unreadable"), qPrintable(*m.banner()));
        // The copy is already there after construction, before anything calls persist(), which
        // then overwrites the original key.
        QCOMPARE(s->value(kUnreadableServersKey).toByteArray(), stored);
        // The first persist (the first start's local detection makes one) no
        // longer loses the damaged list.
        m.setKnown({{"x", "This Mac", "http://127.0.0.1:8553"}});
        m.persist();
        QSettings reread(file(), QSettings::IniFormat);
        QCOMPARE(reread.value(kUnreadableServersKey).toByteArray(), stored);
        QCOMPARE(reread.value(kServersKey).toByteArray(), api::encodeServers(m.known()));
    }

    void aDamagedSettingsFileStarts() {
        {
            std::ofstream f(file().toStdString(), std::ios::binary);
            // Breaks several things at once: a section header with no closing bracket, bytes that
            // are not UTF-8, an unclosed @ByteArray and a 20-digit number too large for 64 bits.
            // The number must still come back digit for digit, because the ports are kept as text.
            f << "[General\n\xff\xfe=\x01\nservers=@ByteArray(\nclientID=\nprobePorts=99999999999999999999\n";
        }
        auto s = settings();
        AppModel m(deps(*s));
        QCOMPARE(m.probePorts(), QString("99999999999999999999"));
    }

    void signalsOnlyRealChanges() {
        auto s = settings();
        AppModel m(deps(*s));
        m.setKnown({{"sel", "Office", "http://127.0.0.1:8553"}});
        m.setSelectedID("sel");
        const QList<api::RuleItem> rules{{1, "ads.example", "deny", true}};
        m.setRules(rules);
        m.setLink(Link{Link::Kind::ready, {}});
        m.setBlocking(api::BlockingState{true, 0});
        m.setLocalNet(api::NetStatus{true, true, 5300, false, ""});
        QVERIFY(m.healthy());

        // The spies are attached after the set-up above, so their counts start at zero.
        QSignalSpy rulesSpy(&m, &AppModel::rulesChanged);
        QSignalSpy filteredSpy(&m, &AppModel::filteredRulesChanged);
        QSignalSpy headlineSpy(&m, &AppModel::headlineChanged);
        QSignalSpy healthySpy(&m, &AppModel::healthyChanged);
        QSignalSpy linkSpy(&m, &AppModel::linkChanged);
        QSignalSpy bannerSpy(&m, &AppModel::bannerChanged);
        // A poll that reads the same state again.
        m.setRules(rules);
        m.setLink(Link{Link::Kind::ready, {}});
        m.setBlocking(api::BlockingState{true, 0});
        m.setLocalNet(api::NetStatus{true, true, 5300, false, ""});
        m.setBanner(std::nullopt);
        // Counts cannot be negative, so a sum of zero proves that each signal stayed silent.
        QCOMPARE(rulesSpy.count() + filteredSpy.count() + headlineSpy.count() + healthySpy.count() + linkSpy.count() +
                     bannerSpy.count(),
                 0);

        // One setter changes two derived values, and each is announced once.
        m.setBlocking(api::BlockingState{false, 0});
        QCOMPARE(headlineSpy.count(), 1);
        QCOMPARE(healthySpy.count(), 1);
        QCOMPARE(m.headline(), QString("Office: Paused until you turn it on"));
        // A search that changes nothing shown announces nothing shown.
        m.setRulesSearch("ads");
        // The only rule, ads.example, matches "ads", so the shown list is the same. "zzz" matches
        // nothing, the list goes from one rule to none, and that is announced.
        QCOMPARE(filteredSpy.count(), 0);
        m.setRulesSearch("zzz");
        QCOMPARE(filteredSpy.count(), 1);
    }

    void startRunsTheStartupTaskOnce() {
        startups = 0;
        auto s = settings();
        AppModel m(deps(*s));
        QCOMPARE(startups, 0);
        m.start();
        // The first run is still suspended in its sleep here, so this call must not begin a
        // second.
        m.start();
        QCOMPARE(startups, 1);
        QCOMPARE(m.localState(), LocalState::checking);
        clock.advance(1s);
        // Retries while the event loop runs, so the test does not depend on the task resuming
        // inside advance().
        QTRY_COMPARE(m.localState(), LocalState::notRunning);
    }

    void localServersUseTheDaemonsTokenFile() {
        auto s = settings();
        AppModel m(deps(*s));
        {
            std::ofstream f(data() / "api-token");
            // The trailing newline must not become part of the token; the second file below has
            // none and reads equally well.
            f << "0123456789abcdef0123456789abcdef\n";
        }
        const api::KnownServer local{"srv1", "This Mac", "http://127.0.0.1:8553"};
        auto c = QCoro::waitFor(m.clientFor(local));
        QVERIFY(c);
        QCOMPARE(c->token, std::optional<QString>("0123456789abcdef0123456789abcdef"));
        QCOMPARE(c->clientID, m.clientID());
        // Read afresh for each client.
        {
            std::ofstream f(data() / "api-token");
            f << "fedcba9876543210fedcba9876543210";
        }
        // The IPv6 loopback address counts as this machine too.
        QCOMPARE(QCoro::waitFor(m.clientFor({"srv1", "This Mac", "http://[::1]:8553"}))->token,
                 std::optional<QString>("fedcba9876543210fedcba9876543210"));
        // The file's token never goes to another host.
        QCOMPARE(QCoro::waitFor(m.clientFor({"srv2", "Office", "http://10.0.0.2:8553"}))->token, std::optional<QString>());
        // A keychain token for the local server comes first.
        keychain.items.insert("srv1", "wt_fromkeychain");
        QCOMPARE(QCoro::waitFor(m.clientFor(local))->token, std::optional<QString>("wt_fromkeychain"));
        QCOMPARE(m.banner(), std::nullopt);
    }

    // init() left the data directory empty, so the file is missing. For a local server that gives
    // no client at all, and the banner must carry both the path and the reason.
    void anUnreadableTokenFileIsNamed() {
        auto s = settings();
        AppModel m(deps(*s));
        auto c = QCoro::waitFor(m.clientFor({"srv1", "This Mac", "http://localhost:8553"}));
        QCOMPARE(c, std::nullopt);
        QVERIFY(m.banner());
        const QString path = QString::fromStdString((data() / "api-token").string());
        QVERIFY2(m.banner()->contains(path) && m.banner()->contains("no such file"), qPrintable(*m.banner()));
    }

    void aFailedKeychainWriteKeepsTheToken() {
        auto s = settings();
        AppModel m(deps(*s));
        keychain.failWrites = true;
        QCoro::waitFor(m.storeToken("srv2", "wt_issued_once"));
        QVERIFY(m.banner() && m.banner()->contains("kept until the app quits"));
        QCOMPARE(QCoro::waitFor(m.clientFor({"srv2", "Office", "http://10.0.0.2:8553"}))->token,
                 std::optional<QString>("wt_issued_once"));
        // Forgetting the server drops it.
        QCoro::waitFor(m.storeToken("srv2", std::nullopt));
        QCOMPARE(QCoro::waitFor(m.clientFor({"srv2", "Office", "http://10.0.0.2:8553"}))->token, std::optional<QString>());
    }
};

}  // namespace wardlet::app::model

// Creates an application object without a GUI, so the tests need no display but still have the
// event loop that waitFor and QTRY_COMPARE rely on.
QTEST_GUILESS_MAIN(wardlet::app::model::AppModelTest)
#include "app_model_test.moc"
