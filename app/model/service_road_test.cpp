// The service's whole life on this machine, in a private network namespace
// on a fake system root: the install script starts the real daemon through
// the fake launchctl, then stop, install again, restore (with an anchor the
// fake pfctl keeps, reported), and an uninstall that purges and quits.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <fstream>

#include "model/app_model.hpp"
#include "model/local_daemon.hpp"
#include "model/service_lifecycle.hpp"
#include "platform/command_runner.hpp"
#include "platform/testing/fake_keychain.hpp"
#include "platform/testing/fake_mac_tools.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::app::model {

using namespace std::chrono_literals;
namespace fake = wardlet::platform::fake;

// One fixture carries a single long test. Its steps build on each other through the fake root, the
// settings and the keychain, so they cannot be reordered.
class ServiceRoadTest : public QObject {
    Q_OBJECT

    wardlet::testing::TempDir root;
    platform::SystemClock clock;
    // Built from clock, which must stay declared above it because members are initialised in
    // declaration order.
    api::Http http{clock};
    platform::FakeKeychain keychain;
    platform::NoAppServiceRegistry registry;
    platform::RootShellRunner runner;
    // Empty until initTestCase has created it; model() dereferences it and so must not be called
    // earlier.
    std::unique_ptr<QSettings> settings;
    bool quitAsked = false;

    // Maps a system path below the temporary root: "/etc/pf.conf" becomes etc/pf.conf inside it,
    // so the machine's own file is not touched.
    QString at(const char* absolute) const {
        return QString::fromStdString(wardlet::platform::UnderRoot(root.path(), absolute).string());
    }
    QString bundle() const { return at("/Applications/WardletD.app"); }

    // The lifecycle factory captures this fixture, so the fixture must outlive the model it
    // returns.
    std::unique_ptr<AppModel> model() {
        AppModel::Deps deps{*settings, clock, http, keychain};
        deps.makeLocal = [](AppModel& m) { return appLocalDaemon(m); };
        deps.makeLifecycle = [this](AppModel& m) {
            // The last dependency stands in for quitting: it only sets a flag, so the test can go
            // on checking after the uninstall.
            return std::make_unique<ServiceLifecycle>(ServiceLifecycle::Deps{
                m, *settings, registry, runner, *RootPrefix::of(root.path()), bundle(),
                QDir::tempPath(), QString::fromLatin1(kInstalledDaemonAPI),
                [this] { quitAsked = true; }});
        };
        return std::make_unique<AppModel>(std::move(deps));
    }

    // Loads the state anew on each call; a copy kept from an earlier call does not follow later
    // changes.
    fake::State state() const { return fake::LoadState(root.path()); }

    // The daemon's error log, to say why it did not answer.
    QByteArray daemonLog() const {
        QFile log(at("/var/log/wardletd.err"));
        // Keeps the last 2000 bytes, where the latest errors are.
        return log.open(QIODevice::ReadOnly) ? log.readAll().right(2000) : "(no log)";
    }

  private slots:
    void initTestCase() {
        fake::Install(root.path(), WARDLET_FAKE_MAC_TOOL, fake::TypicalMac());
        // These directories must exist before the writes and the copy below, since neither
        // std::ofstream nor QFile::copy creates missing parents.
        for (const char* dir : {"/etc/pf.anchors", "/Library/LaunchDaemons", "/var/log",
                                "/usr/local/bin", "/Applications/WardletD.app/Contents/MacOS"})
            QDir().mkpath(at(dir));
        std::ofstream(at("/etc/pf.conf").toStdString()) << fake::kStockPfConf;
        std::ofstream(at("/etc/pf.anchors/com.apple").toStdString()) << "";
        QVERIFY(QFile::copy(WARDLET_APP_BUNDLE "/Contents/MacOS/wardletd-daemon",
                            bundle() + "/Contents/MacOS/wardletd-daemon"));
        settings = std::make_unique<QSettings>(at("/settings.ini"), QSettings::IniFormat);
        // Points the data directory into the fake root, where the later checks look for
        // config.json and for its removal.
        settings->setValue(kDataDirectoryKey, at("/Library/Application Support/Wardlet"));
    }

    void wholeLife() {
        auto m = model();
        QCoro::waitFor(m->installHelperAsync());
        // An empty banner is how the test reads success; otherwise the daemon's log is the failure
        // message.
        QVERIFY2(m->bannerText().isEmpty(), daemonLog().constData());
        QCOMPARE(m->localState(), LocalState::active);
        const QString copy = at(kRootDaemonCopy);
        QVERIFY(QFileInfo(copy).isExecutable());
        // The job must start the installed copy of the daemon, not the binary inside the app
        // bundle.
        QCOMPARE(state().jobs.at(kDaemonLabel).program.front(), copy.toStdString());

        QCoro::waitFor(m->stopLocalServiceAsync());
        QVERIFY(state().jobs.empty());
        QVERIFY(!QFile::exists(at(kInstalledJobFile)));
        QVERIFY(!QFile::exists(copy));
        QVERIFY(!m->localNet());

        QCoro::waitFor(m->installHelperAsync());
        QVERIFY2(m->bannerText().isEmpty(), daemonLog().constData());
        QCOMPARE(m->localState(), LocalState::active);
        // Stored under a known server's id, so that the purge at the end has a token to remove.
        keychain.items.insert(m->known().first().id, "token");

        QVERIFY(QCoro::waitFor(m->restoreSystemDefaultsAsync()));
        fake::State after = state();
        QVERIFY(after.jobs.empty());
        // Indexing adds an empty entry if the anchor is absent, so this holds whether the anchor
        // is gone or merely has no nat rules.
        QVERIFY(after.anchors["com.local.dunmarrow"].nat.empty());
        QFile conf(at("/etc/pf.conf"));
        conf.open(QIODevice::ReadOnly);
        QCOMPARE(conf.readAll(), QByteArray(fake::kStockPfConf));
        QVERIFY(!QFile::exists(at("/etc/pf.anchors/com.local.dunmarrow")));
        for (const auto& s : after.services) QVERIFY(s.dns.empty());
        // Restoring keeps the user's data; only the purging uninstall below removes this
        // directory.
        QVERIFY(QFile::exists(at("/Library/Application Support/Wardlet/config.json")));

        // An anchor pfctl does not flush is named.
        after.anchors["com.local.dunmarrow"].nat = {
            "rdr pass on lo0 inet proto udp from any to 127.0.0.1 port 53 -> 127.0.0.1 port 5300"};
        // The flush is set to report exit status 0 while the rule stays, so the failure can only
        // be noticed by looking at the anchor afterwards.
        after.failures["pfctl -a com.local.dunmarrow -F all"] = {.exit = 0};
        fake::SaveState(root.path(), after);
        QVERIFY(!QCoro::waitFor(m->restoreSystemDefaultsAsync()));
        // The first part is the prefix restoreSystemDefaults adds; the text from "Still in place"
        // on is the script's failure message.
        QCOMPARE(m->bannerText(),
                 "Could not restore system defaults: Still in place: pf anchor "
                 "com.local.dunmarrow.");
        // Read again so that saving keeps whatever the failed restore changed. The stuck anchor
        // and the forced result are then removed, or the uninstall would meet them too.
        after = state();
        after.failures.clear();
        after.anchors.erase("com.local.dunmarrow");
        fake::SaveState(root.path(), after);

        QVERIFY(QCoro::waitFor(m->uninstallWardletAsync(true)));
        QVERIFY(quitAsked);
        QVERIFY(settings->allKeys().isEmpty());
        QVERIFY(keychain.items.isEmpty());
        QVERIFY(!QFile::exists(at("/Library/Application Support/Wardlet")));
        // The bundle is still there when the call returns and goes shortly afterwards, so its
        // removal is polled for up to 5 seconds.
        QVERIFY(QFile::exists(bundle()));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(bundle()), 5000);
    }
};

}  // namespace wardlet::app::model

// Ports 8553 and 5300 are the installed daemon's: the test runs in a network
// namespace of its own with only loopback.
int main(int argc, char** argv) {
    // The variable marks the second run: the first process sets it and replaces itself, and the
    // new one finds it set and goes on to the tests instead of looping.
    if (!qEnvironmentVariableIsSet("WARDLET_PRIVATE_NETWORK")) {
        qputenv("WARDLET_PRIVATE_NETWORK", "1");
        // After -c the shell takes the next argument as $0 and the rest as $@, so a run as "test
        // -v2" is executed again as "test" with "-v2", once loopback is up.
        std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-n"),
                                const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                                const_cast<char*>("ip link set lo up && exec \"$0\" \"$@\"")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv("/usr/bin/unshare", args.data());
        // execv returns only on failure, so the tests never run outside the private namespace by
        // this path.
        return 127;
    }
    QCoreApplication app(argc, argv);
    wardlet::app::model::ServiceRoadTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "service_road_test.moc"
