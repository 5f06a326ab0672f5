// Installing, stopping, restoring and uninstalling on the fake registration
// and root runner, with a scripted daemon on loopback and virtual time: every
// road's banners in order, its registration calls, its scripts and pauses.
#include "model/service_lifecycle.hpp"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "model/app_model.hpp"
#include "model/testing/idle_local_steps.hpp"
#include "model/testing/model_test_support.hpp"
#include "model/testing/scripted_daemon.hpp"
#include "platform/testing/fake_app_service_registry.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"
#include "platform/testing/fake_privileged_runner.hpp"

namespace wardlet::app::model {

using namespace std::chrono_literals;
using platform::ScriptFailure;
using platform::ServiceStatus;
using Failures = QList<std::optional<ScriptFailure>>;

namespace {

// Virtual time that remembers the pauses asked for (the requests' own
// time-outs left out), so a test can let each pause pass in turn.
class PauseClock final : public platform::Clock {
  public:
    // Hands every alarm on to the fake clock, but keeps a record only of pauses. A delay equal to
    // one of the two HTTP limits is taken for a request's time-out, so a pause of exactly that
    // length would go unnoticed by waiting() and asked().
    std::unique_ptr<platform::Alarm> after(std::chrono::milliseconds delay) override {
        auto alarm = clock.after(delay);
        if (delay == api::HttpLimits{}.idle || delay == api::HttpLimits{}.deadline) return alarm;
        // Shared between the record and the connection, since the alarm may be destroyed while its
        // record stays in pauses_.
        auto rung = std::make_shared<bool>(false);
        QObject::connect(alarm.get(), &platform::Alarm::rang, [rung] { *rung = true; });
        pauses_.push_back({delay, alarm.get(), rung});
        return alarm;
    }
    QDateTime now() const override { return clock.now(); }
    // The pause waiting now, if any.
    std::optional<std::chrono::milliseconds> waiting() const {
        // A record counts as waiting while its alarm exists and has not rung; destroying the alarm
        // empties the QPointer and ends the wait. The value is the whole delay, not what is left
        // of it, so it fits only while time stands still between pauses.
        for (const auto& p : pauses_)
            if (p.alarm && !*p.rung) return p.delay;
        return std::nullopt;
    }
    // Holds the pauses since forget(), in milliseconds and in the order asked for, finished ones
    // included; a row's pauses are compared with this.
    QList<qint64> asked() const {
        QList<qint64> out;
        for (const auto& p : pauses_) out << p.delay.count();
        return out;
    }
    void forget() { pauses_.clear(); }
    platform::FakeClock clock;

  private:
    struct Pause {
        std::chrono::milliseconds delay;
        QPointer<platform::Alarm> alarm;
        std::shared_ptr<bool> rung;
    };
    std::vector<Pause> pauses_;
};

// Records the two local steps instead of doing them, so that a row can check both that they ran
// and that detectLocal came before syncHelperTarget.
class Steps final : public IdleLocalSteps {
  public:
    QCoro::Task<> detectLocal() override {
        calls << "detectLocal";
        co_return;
    }
    QCoro::Task<> syncHelperTarget() override {
        calls << "syncHelperTarget";
        co_return;
    }
    QStringList calls;
};

// The installed daemon: its discovery record answers from the n-th request
// on (never with 0).
struct InstalledDaemon {
    int answersFrom = 0;
    int asked = 0;
    // The handler captures this, so the object has to stay where it was built; the fixture keeps
    // it behind a unique_ptr. Requests for other targets get 404 and leave asked alone.
    api::FakeHttpPeer peer{[this](const api::PeerRequest& r) {
        if (r.target != "/api/discovery") return api::PeerAnswer{.status = 404};
        ++asked;
        // With answersFrom 4, requests 1 to 3 get 404 and the fourth gets the record.
        if (answersFrom == 0 || asked < answersFrom) return api::PeerAnswer{.status = 404};
        return api::PeerAnswer{.body = j("{'id':'home','name':'Home','dns_port':53,"
                                         "'auth_required':false}")};
    }};
};

enum class Bundle { inApplications, onVolume, translocated, withoutDaemon, withJob };

constexpr char kRequesting[] = "Requesting administrator permission to start WardletD…";
constexpr char kStarting[] = "Starting WardletD service…";
constexpr char kSilent[] =
    "WardletD service installed but did not respond. Check /var/log/wardletd.err";
constexpr char kMove[] =
    "Move WardletD.app into /Applications first, open it from there, then click Start service.";
constexpr char kNoDaemon[] = "The bundled wardletd binary was not found inside WardletD.app.";
constexpr char kApprove[] = "Approve the helper in System Settings → Login Items.";
constexpr char kHelper[] = "Starting helper…";
constexpr char kRestored[] =
    "System defaults restored. All PF rules, /etc/pf.conf edits, DNS settings, and background "
    "services have been reverted. Click Start service to enable Wardlet again.";
constexpr char kServiceJob[] = "com.local.dunmarrow.service.plist";
constexpr char kPFJob[] = "com.local.dunmarrow.pf.plist";

QStringList unregisterBoth() {
    return {QStringLiteral("unregister ") + kServiceJob, QStringLiteral("unregister ") + kPFJob};
}

}  // namespace

// Runs an AppModel with a real ServiceLifecycle, while the registry, the root runner, the keychain
// and time are fakes. The tests share one order: makeBundle(), the answers of the fakes, model(),
// then drive() on the action and a comparison of what the fakes recorded.
class ServiceLifecycleTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    PauseClock clock;
    api::Http http{clock};
    platform::FakeKeychain keychain;
    std::unique_ptr<QSettings> settings;
    Steps steps;
    platform::FakeAppServiceRegistry registry;
    platform::FakePrivilegedRunner runner;
    std::unique_ptr<InstalledDaemon> installed;
    std::unique_ptr<ScriptedDaemon> local;
    QStringList banners;
    bool quitAsked = false;
    QString bundlePath;
    QString tempDir;

    // The folder the lifecycle takes for the system's root, so job files and script paths stay
    // within the test's directory.
    QString rootPath() const { return dir.filePath("root"); }

    void makeBundle(Bundle kind) {
        // The translocated case can lie under the test's folder because the lifecycle looks for
        // its marker anywhere in the path. The volume case must begin with /Volumes/, hence the
        // fixed path below.
        const QString place = kind == Bundle::onVolume       ? "/Volumes/Disk"
                              : kind == Bundle::translocated ? "/private/AppTranslocation/X"
                                                             : "/Applications";
        bundlePath = rootPath() + place + "/WardletD.app";
        // Refused before anything is read: nothing is made outside the test's folder.
        if (kind == Bundle::onVolume) {
            bundlePath = "/Volumes/Disk/WardletD.app";
            return;
        }
        QDir().mkpath(bundlePath + "/Contents/MacOS");
        if (kind != Bundle::withoutDaemon) {
            QFile daemon(bundlePath + "/Contents/MacOS/wardletd-daemon");
            daemon.open(QIODevice::WriteOnly);
            daemon.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        if (kind == Bundle::withJob) {
            QDir().mkpath(bundlePath + "/Contents/Library/LaunchDaemons");
            QFile(bundlePath + "/Contents/Library/LaunchDaemons/" + kServiceJob)
                .open(QIODevice::WriteOnly);
        }
    }

    std::unique_ptr<AppModel> model() {
        AppModel::Deps deps{*settings, clock, http, keychain, {}, nullptr, &steps};
        // The paths and the daemon's URL are copied when this factory runs, so makeBundle() and
        // any change to tempDir have to come before model().
        deps.makeLifecycle = [this](AppModel& m) {
            return std::make_unique<ServiceLifecycle>(ServiceLifecycle::Deps{
                m, *settings, registry, runner, *RootPrefix::of(rootPath().toStdString()),
                bundlePath, tempDir, installed->peer.url(), [this] { quitAsked = true; }});
        };
        auto m = std::make_unique<AppModel>(std::move(deps));
        // Set before the signal is connected, so it is not recorded itself. With a banner already
        // up, a later clearing is a change and shows as an empty string.
        m->setBanner(QStringLiteral("earlier"));
        QObject::connect(m.get(), &AppModel::bannerChanged, m.get(),
                         [this, raw = m.get()] { banners << raw->bannerText(); });
        return m;
    }

    // Runs task to its end, letting every pause it takes pass.
    template <class T>
    T drive(QCoro::Task<T> task) {
        // Alternates between running the event loop until the task ends or pauses, and advancing
        // virtual time by that pause. The fifteen pauses for a silent daemon thus pass in fifteen
        // rounds without real waiting.
        bool done = false;
        std::optional<T> result;
        auto followed = std::move(task).then([&](T v) {
            result = v;
            done = true;
        });
        while (!done) {
            if (!settle([&] { return done || clock.waiting(); })) return T{};
            if (!done) clock.clock.advance(*clock.waiting());
        }
        return *result;
    }
    void drive(QCoro::Task<> task) {
        // The task is passed as an argument and not captured: a coroutine's parameters move into
        // its frame, while captures would die with this temporary lambda.
        drive([](QCoro::Task<> t) -> QCoro::Task<bool> {
            co_await t;
            co_return true;
        }(std::move(task)));
    }

    QString installScriptText() const {
        // Built by the same function the lifecycle uses, so a match shows which script ran and
        // with which paths, not that its text does the right thing.
        return installScript(*RootPrefix::of(rootPath().toStdString()),
                             bundlePath + "/Contents/MacOS/wardletd-daemon");
    }

  private slots:
    void init() {
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        // The file lies in dir, which the tests share, so values of the test before would
        // otherwise come back.
        settings->clear();
        useLocalTokenFile(*settings, dir);
        steps.calls.clear();
        registry = {};
        runner = {};
        installed = std::make_unique<InstalledDaemon>();
        banners.clear();
        quitAsked = false;
        clock.forget();
        local = std::make_unique<ScriptedDaemon>("Local");
        local->answers["POST /api/network"] = {.body = "{}"};
        tempDir = dir.filePath("tmp");
        QDir().mkpath(tempDir);
        // Bundles and job files of the previous row go, or withoutDaemon could find a daemon and
        // the stop without a job file could find one.
        QDir(rootPath()).removeRecursively();
    }

    void install_data() {
        QTest::addColumn<Bundle>("bundle");
        QTest::addColumn<bool>("team");
        QTest::addColumn<ServiceStatus>("statusBefore");
        QTest::addColumn<ServiceStatus>("statusAfterRegister");
        QTest::addColumn<int>("registerErrorCode");  // 0: none
        QTest::addColumn<Failures>("scriptAnswers");
        QTest::addColumn<int>("answersFrom");
        QTest::addColumn<QStringList>("banners");
        QTest::addColumn<QStringList>("registryCalls");
        QTest::addColumn<int>("scripts");
        QTest::addColumn<QList<qint64>>("pauses");
        QTest::addColumn<QStringList>("localCalls");

        const QStringList none{};
        const QStringList answered{"detectLocal", "syncHelperTarget"};
        const QString st = QStringLiteral("status ") + kServiceJob;
        const QString reg = QStringLiteral("register ") + kServiceJob;
        const QString unreg = QStringLiteral("unregister ") + kServiceJob;
        // A pause follows each of the kStartAttempts probes, the last included: 15 of 1000 ms.
        QList<qint64> fifteen(15, 1000);

        // The daemon would answer the very first request here, yet no local step is expected: the
        // place is refused before anything is probed. The next two rows rely on the same.
        QTest::newRow("bundle on a mounted volume")
            << Bundle::onVolume << false << ServiceStatus::notRegistered << ServiceStatus::enabled
            << 0 << Failures{} << 1 << QStringList{kMove} << none << 0 << QList<qint64>{} << none;
        QTest::newRow("translocated bundle")
            << Bundle::translocated << false << ServiceStatus::notRegistered
            << ServiceStatus::enabled << 0 << Failures{} << 1 << QStringList{kMove} << none << 0
            << QList<qint64>{} << none;
        QTest::newRow("no daemon in the bundle")
            << Bundle::withoutDaemon << false << ServiceStatus::notRegistered
            << ServiceStatus::enabled << 0 << Failures{} << 1 << QStringList{kNoDaemon} << none << 0
            << QList<qint64>{} << none;
        // The first request is answered and the earlier banner cleared. Team and job would allow a
        // registration, but the registry is not even asked for a status.
        QTest::newRow("a daemon already answers: nothing registered or run")
            << Bundle::withJob << true << ServiceStatus::notRegistered << ServiceStatus::enabled
            << 0 << Failures{} << 1 << QStringList{""} << none << 0 << QList<qint64>{} << answered;
        // Request 1 is the probe before installing; requests 2 and 3 are the first two attempts,
        // each followed by 1000 ms; request 4, the third attempt, gets the record. The job is
        // shipped, but without a team it is not registered.
        QTest::newRow("no team: the script; the API answers in the third attempt")
            << Bundle::withJob << false << ServiceStatus::notRegistered << ServiceStatus::enabled
            << 0 << Failures{} << 4 << QStringList{kRequesting, kStarting, ""} << none << 1
            << QList<qint64>{1000, 1000} << answered;
        QTest::newRow("prompt cancelled")
            << Bundle::inApplications << false << ServiceStatus::notRegistered
            << ServiceStatus::enabled << 0 << Failures{ScriptFailure{-128, "User canceled."}} << 0
            << QStringList{kRequesting, "Service start cancelled."} << none << 1 << QList<qint64>{}
            << none;
        QTest::newRow("script failed")
            << Bundle::inApplications << false << ServiceStatus::notRegistered
            << ServiceStatus::enabled << 0 << Failures{ScriptFailure{1, "boom"}} << 0
            << QStringList{kRequesting, "Could not start WardletD service: boom"} << none << 1
            << QList<qint64>{} << none;
        QTest::newRow("script ran, the daemon never answers")
            << Bundle::inApplications << false << ServiceStatus::notRegistered
            << ServiceStatus::enabled << 0 << Failures{} << 0
            << QStringList{kRequesting, kStarting, kSilent} << none << 1 << fifteen << none;
        QTest::newRow("team and job, but not shipped with the job: the script")
            << Bundle::inApplications << true << ServiceStatus::notRegistered
            << ServiceStatus::enabled << 0 << Failures{} << 0
            << QStringList{kRequesting, kStarting, kSilent} << none << 1 << fifteen << none;
        // The status is read for enabled, then for enabled or awaiting, and after the registration
        // once more to choose the branch. Approval is up to the user, so the run ends with no
        // pause and no script.
        QTest::newRow("registration needs approval")
            << Bundle::withJob << true << ServiceStatus::notRegistered
            << ServiceStatus::requiresApproval << 0 << Failures{} << 0 << QStringList{kApprove}
            << QStringList{st, st, reg, st, "openLoginItems"} << 0 << QList<qint64>{} << none;
        // The first status finds the job enabled, so it is unregistered and 1500 ms pass before
        // the next. Request 1 was the opening probe; request 2 fails, 1000 ms pass, and request 3
        // is answered.
        QTest::newRow("already enabled: unregistered, 1.5 s, registered, answers")
            << Bundle::withJob << true << ServiceStatus::enabled << ServiceStatus::enabled << 0
            << Failures{} << 3 << QStringList{kHelper, ""} << QStringList{st, unreg, st, reg, st}
            << 0 << QList<qint64>{1500, 1000} << answered;
        // Two full waits in one run, first for the registered helper and then for the daemon the
        // script installed: 30 pauses of 1000 ms.
        QList<qint64> silentHelper(15, 1000);
        silentHelper << fifteen;
        QTest::newRow("enabled but silent: unregistered before the script")
            << Bundle::withJob << true << ServiceStatus::notRegistered << ServiceStatus::enabled
            << 0 << Failures{} << 0 << QStringList{kHelper, kRequesting, kStarting, kSilent}
            << QStringList{st, st, reg, st, unreg} << 1 << silentHelper << none;
        // The fourth status is the check made after the error. Code 5 with the job still
        // unregistered goes to the script from there, so no fifth status is read.
        QTest::newRow("registration throws: the script at once")
            << Bundle::withJob << true << ServiceStatus::notRegistered << ServiceStatus::enabled
            << 5 << Failures{ScriptFailure{-128, ""}} << 0
            << QStringList{kRequesting, "Service start cancelled."} << QStringList{st, st, reg, st}
            << 1 << QList<qint64>{} << none;
        // Code 1 does not lead to the script directly: the switch reads the status a fifth time,
        // finds the job unregistered and leaves by the default branch. That extra call is the only
        // difference expected from the row above.
        QTest::newRow("registration throws code 1: the status decides, the script")
            << Bundle::withJob << true << ServiceStatus::notRegistered << ServiceStatus::enabled
            << 1 << Failures{ScriptFailure{-128, ""}} << 0
            << QStringList{kRequesting, "Service start cancelled."}
            << QStringList{st, st, reg, st, st} << 1 << QList<qint64>{} << none;
    }

    void install() {
        QFETCH(Bundle, bundle);
        QFETCH(bool, team);
        QFETCH(ServiceStatus, statusBefore);
        QFETCH(ServiceStatus, statusAfterRegister);
        QFETCH(int, registerErrorCode);
        QFETCH(Failures, scriptAnswers);
        QFETCH(int, answersFrom);
        QFETCH(QStringList, banners);
        QFETCH(QStringList, registryCalls);
        QFETCH(int, scripts);
        QFETCH(QList<qint64>, pauses);
        QFETCH(QStringList, localCalls);
        makeBundle(bundle);
        registry.team = team;
        registry.statuses[kServiceJob] = statusBefore;
        registry.statusAfterRegister = statusAfterRegister;
        if (registerErrorCode) registry.registerError = {registerErrorCode, "failed"};
        runner.answers = scriptAnswers;
        installed->answersFrom = answersFrom;

        auto m = model();
        drive(m->installHelperAsync());
        // The fetched column hides the member of the same name, hence this->.
        QCOMPARE(this->banners, banners);
        QCOMPARE(registry.calls, registryCalls);
        QCOMPARE(runner.scripts.size(), scripts);
        QCOMPARE(clock.asked(), pauses);
        QCOMPARE(steps.calls, localCalls);
        for (qsizetype i = 0; i < runner.scripts.size(); ++i) {
            QCOMPARE(runner.scripts[i], installScriptText());
            QVERIFY(runner.digestsMatched[i]);
            // Qt's permissions can also carry the User bits of whoever runs the test. The mask
            // leaves owner, group and others, of which only the owner may have rights.
            QCOMPARE(runner.modes[i] & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                        QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QVERIFY(QRegularExpression("^" + QRegularExpression::escape(tempDir) +
                                       "/wardlet-cleanup-[0-9a-f-]{36}\\.sh$")
                        .match(runner.files[i])
                        .hasMatch());
            QVERIFY(!QFile::exists(runner.files[i]));
        }
    }

    // A script that cannot be written is that file error, and nothing runs.
    void unwritableScript() {
        makeBundle(Bundle::inApplications);
        registry.team = false;
        // The parent folder does not exist, so opening the file fails. The two banners are the
        // request for permission, set before the script is written, and the failure.
        tempDir = dir.filePath("missing/dir");
        auto m = model();
        drive(m->installHelperAsync());
        QCOMPARE(banners.size(), 2);
        QVERIFY(banners[1].startsWith("Could not start WardletD service: "));
        QVERIFY(runner.scripts.isEmpty());
    }

    void removal_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<Failures>("scriptAnswers");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("banners");
        QTest::addColumn<bool>("quit");

        const Failures cancelled{ScriptFailure{-128, "User canceled."}};
        const Failures leftovers{
            ScriptFailure{1, "Still in place: pf anchor com.local.dunmarrow."}};
        QTest::newRow("restore cancelled")
            << "restore" << cancelled << false << QStringList{"Restore cancelled."} << false;
        QTest::newRow("restore failed: the leftovers named")
            << "restore" << leftovers << false
            << QStringList{"Could not restore system defaults: Still in place: pf anchor "
                           "com.local.dunmarrow."}
            << false;
        QTest::newRow("restore succeeded")
            << "restore" << Failures{} << true << QStringList{kRestored} << false;
        QTest::newRow("uninstall cancelled")
            << "uninstall" << cancelled << false << QStringList{"Uninstall cancelled."} << false;
        QTest::newRow("uninstall failed")
            << "uninstall" << leftovers << false
            << QStringList{"Could not uninstall Wardlet: Still in place: pf anchor "
                           "com.local.dunmarrow."}
            << false;
        // A finished uninstall sets no banner and asks the application to quit instead; settings
        // and tokens outlast it unless it purges.
        QTest::newRow("uninstall succeeded")
            << "uninstall" << Failures{} << true << QStringList{} << true;
        QTest::newRow("uninstall and purge succeeded")
            << "purge" << Failures{} << true << QStringList{} << true;
    }

    void removal() {
        QFETCH(QString, action);
        QFETCH(Failures, scriptAnswers);
        QFETCH(bool, result);
        QFETCH(QStringList, banners);
        QFETCH(bool, quit);
        makeBundle(Bundle::inApplications);
        runner.answers = scriptAnswers;
        auto m = model();
        // A second server that is not local shows how far each action reaches: only a purge
        // forgets it and its token.
        m->setKnown({known("local", *local), {"far", "Far", "http://192.0.2.1:8553"}});
        m->setSelectedID("local");
        m->persist();
        keychain.items = {{"local", "t1"}, {"far", "t2"}};
        // A known network state and a ready link give a successful restore something to reset, and
        // a failed one something to keep.
        m->setLocalNet(api::NetStatus{});
        m->setLink({Link::Kind::ready});
        this->banners.clear();

        const RootPrefix root = *RootPrefix::of(rootPath().toStdString());
        bool got = false;
        QString script;
        if (action == "restore") {
            got = drive(m->restoreSystemDefaultsAsync());
            // Both flags are off for a restore; an uninstall sets the first, and the second
            // follows the purge.
            script = rootCleanupShellScript(root, false, false);
        } else {
            const bool purge = action == "purge";
            got = drive(m->uninstallWardletAsync(purge));
            script = rootCleanupShellScript(root, true, purge);
        }
        QCOMPARE(got, result);
        // The routing request first: pf and the network-service DNS off.
        QCOMPARE(local->targets().first(), "POST /api/network");
        QCOMPARE(local->peer.requests().first().body, R"({"pf":false,"sysdns":false})");
        // Holds for the cancelled and failed rows too: both jobs are unregistered whatever the
        // script's answer.
        QCOMPARE(registry.calls, unregisterBoth());
        QCOMPARE(runner.scripts, QStringList{script});
        QCOMPARE(quitAsked, quit);
        const bool restored = action == "restore" && result;
        if (action == "restore") {
            // Only a successful restore forgets the network state, marks the link unreachable and
            // looks for the local daemon again.
            QCOMPARE(m->localNet().has_value(), !restored);
            QCOMPARE(m->link().is(Link::Kind::unreachable), restored);
            QCOMPARE(steps.calls.contains("detectLocal"), restored);
        }
        // The network request's own success clears `banner` first.
        QStringList shown = this->banners;
        shown.removeAll(QString());
        QCOMPARE(shown, banners);
        const bool purged = action == "purge";
        QCOMPARE(settings->contains(kServersKey), !purged);
        QCOMPARE(settings->contains(kClientIDKey), !purged);
        QCOMPARE(keychain.items.isEmpty(), purged);
    }

    void stop_data() {
        QTest::addColumn<bool>("jobFile");
        QTest::addColumn<Failures>("scriptAnswers");
        QTest::newRow("no job file: no prompt") << false << Failures{};
        QTest::newRow("job file: the stop script") << true << Failures{};
        QTest::newRow("job file, prompt cancelled: ignored")
            << true << Failures{ScriptFailure{-128, "User canceled."}};
    }

    void stop() {
        QFETCH(bool, jobFile);
        QFETCH(Failures, scriptAnswers);
        makeBundle(Bundle::inApplications);
        runner.answers = scriptAnswers;
        if (jobFile) {
            QDir().mkpath(rootPath() + "/Library/LaunchDaemons");
            // An empty file at this path is what makes the stop run its script; without it no
            // prompt appears.
            QFile(rootPath() + kInstalledJobFile).open(QIODevice::WriteOnly);
        }
        auto m = model();
        m->setKnown({known("local", *local)});
        m->setSelectedID("local");
        m->setLocalNet(api::NetStatus{});
        m->setBanner(QStringLiteral("earlier"));
        banners.clear();
        drive(m->stopLocalServiceAsync());
        QCOMPARE(local->peer.requests().first().body,
                 R"({"pf":false,"remote_dns":"","sysdns":false})");
        QCOMPARE(registry.calls, unregisterBoth());
        // A cancelled prompt still leaves its script in the runner's list, since the runner was
        // asked; the banner says nothing of it.
        QCOMPARE(runner.scripts,
                 jobFile ? QStringList{stopScript(*RootPrefix::of(rootPath().toStdString()))}
                         : QStringList{});
        // The network state is dropped in all three rows, even when the prompt was cancelled.
        QVERIFY(!m->localNet());
        // The stop itself leaves `banner` as the routing request left it.
        QCOMPARE(banners, QStringList{""});
    }
};

}  // namespace wardlet::app::model

QTEST_MAIN(wardlet::app::model::ServiceLifecycleTest)
#include "service_lifecycle_test.moc"
