// The servers found on the network merged into the saved ones, driven
// through the discovery callbacks against daemons on loopback.
#include <qcoro/qcorotask.h>

#include <QTemporaryDir>
#include <QTest>

#include "model/app_model.hpp"
#include "model/testing/fake_discovery.hpp"
#include "model/testing/model_test_support.hpp"
#include "model/testing/scripted_daemon.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"

namespace wardlet::app::model {
namespace {

// What the discovery held when the start-up task began.
QStringList discoveryAtStartup;
// Set by startBrowsesFirst() before it builds its model. The start-up task is handed nothing but
// the model, so it has to reach the fixture's fake through this pointer.
FakeDiscovery* startupDiscovery = nullptr;
// The body never suspends, so the calls are copied in one go when the task first runs, and calls
// made later cannot slip into the copy.
QCoro::Task<> recordStartup(AppModel&) {
    discoveryAtStartup = startupDiscovery->calls;
    co_return;
}

// The merge's last server: once it is saved, every earlier one is done.
constexpr char kMarkerID[] = "zz-marker";

}  // namespace

// Members are destroyed in reverse order, so the model, declared last, goes before the settings,
// clock, http, keychain and discovery it was given by reference or pointer. Keep `m` at the end
// when adding a dependency.
class AbsorbTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    platform::FakeClock clock;
    // Built from `clock`, which therefore has to be declared above it.
    api::Http http{clock};
    platform::FakeKeychain keychain;
    FakeDiscovery discovery;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<AppModel> m;

    // The new model is constructed before the assignment destroys the old one, so two models exist
    // for a moment when a test calls this a second time.
    void makeModel(AppModel::StartupTask startup = nullptr) {
        m = std::make_unique<AppModel>(AppModel::Deps{.settings = *settings,
                                                      .clock = clock,
                                                      .http = http,
                                                      .keychain = keychain,
                                                      .startup = startup,
                                                      .discovery = &discovery});
    }

    // absorbOne() queues the reconnection of a moved server on a zero timer, and until that fires
    // the model is not busy. Running the pending events first lets the connection begin; otherwise
    // the wait could end before it.
    bool idle() {
        QCoreApplication::processEvents();
        return settle([&] { return !m->busy(); });
    }

  private slots:
    // Runs before each test and each data row. They all share one settings file in `dir`, so it is
    // cleared to drop the servers an earlier row persisted. The settings must be ready before
    // makeModel(), which passes them on by reference.
    void init() {
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        settings->clear();
        // Connections to loopback daemons use this machine's token file.
        useLocalTokenFile(*settings, dir);
        // The fake outlives the models, so calls recorded for an earlier one are dropped here.
        discovery.calls.clear();
        makeModel();
    }
    // Connections still running are waited for, then the model goes before the next init()
    // replaces the settings it refers to. idle() dereferences `m`, so a test that destroys the
    // model has to make another before it returns.
    void cleanup() {
        QVERIFY(idle());
        m.reset();
    }

    // Rows name two daemons on loopback, {1} and {2}; {1m} and {2m} reach the
    // same daemons by an address that is no loopback name (IPv4-mapped), as
    // a host on the network would announce them. An answer "id|name" (an
    // empty id: none) or a status; entries "id|name|api", found servers
    // "name|api"; asks: the discovery requests each daemon got, the merge's
    // and a connection's.
    void merge_data() {
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<QString>("selectedAfter");
        QTest::addColumn<QList<qsizetype>>("asks");

        // Daemon 1 is asked twice: once by the merge, and once by the connection that selecting
        // the new server starts. Daemon 2 is not named in the row, hence 0.
        QTest::newRow("new server saved and, with none selected, selected")
            << QStringList{} << "" << QStringList{"srv-1|alpha", "500"}
            << QStringList{"announced|{1}"} << QStringList{"srv-1|alpha|{1}"} << "srv-1"
            << QList<qsizetype>{2, 0};
        // The address equals the saved one, so nothing moves and no connection follows: the single
        // request is the merge's, and its answer's "renamed" is ignored.
        QTest::newRow("same address: no change, the name stays")
            << QStringList{"srv-1|office|{1}"} << "srv-1" << QStringList{"srv-1|renamed", "500"}
            << QStringList{"x|{1}"} << QStringList{"srv-1|office|{1}"} << "srv-1"
            << QList<qsizetype>{1, 0};
        // The merge asks daemon 2 once and the reconnection asks it again, giving 2. Daemon 1 is
        // at the old address and gets nothing, which shows that the connection used the new one.
        QTest::newRow("loopback to loopback: moved, the selected reconnected")
            << QStringList{"srv-1|office|{1}"} << "srv-1" << QStringList{"500", "srv-1|office"}
            << QStringList{"office|{2}"} << QStringList{"srv-1|office|{2}"} << "srv-1"
            << QList<qsizetype>{0, 2};
        // Both daemons give the same id, so only the address decides. The saved entry is loopback
        // but {2m} is not, and a move needs both. A reconnection would have raised one of the
        // counts.
        QTest::newRow("loopback, announced elsewhere: not moved, the saved one not asked")
            << QStringList{"srv-1|office|{1}"} << "srv-1"
            << QStringList{"srv-1|office", "srv-1|office"} << QStringList{"office|{2m}"}
            << QStringList{"srv-1|office|{1}"} << "srv-1" << QList<qsizetype>{0, 1};
        QTest::newRow("saved elsewhere, announced elsewhere: not moved")
            << QStringList{"srv-1|office|{1m}"} << "srv-1" << QStringList{"500", "srv-1|office"}
            << QStringList{"office|{2m}"} << QStringList{"srv-1|office|{1m}"} << "srv-1"
            << QList<qsizetype>{0, 1};
        // The reverse of the first refusal: the announced address is loopback, the saved one is
        // not.
        QTest::newRow("saved elsewhere, announced on loopback: not moved")
            << QStringList{"srv-1|office|{1m}"} << "srv-1" << QStringList{"500", "srv-1|office"}
            << QStringList{"office|{2}"} << QStringList{"srv-1|office|{1m}"} << "srv-1"
            << QList<qsizetype>{0, 1};
        // The found address stands in for the missing id, so after filling in, the entry's id, its
        // address and the selected id are the same URL.
        QTest::newRow("no id: saved under its address")
            << QStringList{} << "" << QStringList{"|bare", "500"} << QStringList{"bare|{1}"}
            << QStringList{"{1}|bare|{1}"} << "{1}" << QList<qsizetype>{2, 0};
        // Server "x" is selected at {1m}, which reaches daemon 1 too. That daemon's count of 1 is
        // the merge's failed request, so no connection to "x" was made.
        QTest::newRow("a daemon that fails is skipped, the next merged")
            << QStringList{"x|x|{1m}"} << "x" << QStringList{"500", "srv-2|beta"}
            << QStringList{"a|{1}", "b|{2}"} << QStringList{"x|x|{1m}", "srv-2|beta|{2}"} << "x"
            << QList<qsizetype>{1, 1};
        // The entry moves, but the selected id is "sel", so no reconnection is queued: daemon 1,
        // where "sel" lives, stays at 0.
        QTest::newRow("a moved server that is not selected: no connection")
            << QStringList{"srv-1|office|{1}", "sel|sel|{1m}"} << "sel"
            << QStringList{"500", "srv-1|office"} << QStringList{"office|{2}"}
            << QStringList{"srv-1|office|{2}", "sel|sel|{1m}"} << "sel" << QList<qsizetype>{0, 1};
        // Nothing is saved for this daemon, so the marker becomes the first server merged and is
        // selected. The empty expected selection stands for that.
        QTest::newRow("undecodable answer skipped")
            << QStringList{} << "" << QStringList{"[]", "500"} << QStringList{"a|{1}"}
            << QStringList{} << "" << QList<qsizetype>{1, 0};
    }
    void merge() {
        QFETCH(QStringList, saved);
        QFETCH(QString, selected);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, found);
        QFETCH(QStringList, known);
        QFETCH(QString, selectedAfter);
        QFETCH(QList<qsizetype>, asks);

        ScriptedDaemon p1(""), p2(""), marker("marker", false, kMarkerID);
        const std::array<ScriptedDaemon*, 2> peers{&p1, &p2};
        for (int i = 0; i < 2; ++i) {
            const QString& a = answers[i];
            // Within this loop the name hides the fixture's fake discovery; the report further
            // down goes to the fake again.
            auto& discovery = peers[i]->answers["GET /api/discovery"];
            // Splits at the first bar: "srv-1|alpha" gives the id "srv-1" and the name "alpha",
            // while "|bare" gives an empty id.
            if (a.contains('|'))
                peers[i]->setDiscovery(a.section('|', 1), false, a.section('|', 0, 0));
            else if (a == "[]")
                discovery = {.body = "[]"};
            else
                discovery = {.status = a.toInt(), .body = "no"};
        }
        auto fill = [&](QString text) {
            for (int i = 0; i < 2; ++i) {
                const auto port = QString::number(peers[i]->peer.port());
                text.replace(QStringLiteral("{%1m}").arg(i + 1),
                             QStringLiteral("http://[::ffff:127.0.0.1]:") + port);
                text.replace(QStringLiteral("{%1}").arg(i + 1), peers[i]->peer.url());
            }
            return text;
        };
        auto entries = [&](const QStringList& rows) {
            QList<api::KnownServer> out;
            for (const auto& r : rows) {
                const auto f = fill(r).split('|');
                out.append({f[0], f[1], f[2]});
            }
            return out;
        };

        // The selection is set only when the row names one, so that absorbOne() also meets a model
        // with nothing selected.
        m->setKnown(entries(saved));
        if (!selected.isEmpty()) m->setSelectedID(selected);
        QList<api::FoundServer> announced;
        for (const auto& r : found) {
            const auto f = fill(r).split('|');
            announced.append({f[0], f[1]});
        }
        // absorb() asks the servers one after another in list order, so the last one announced is
        // also the last one saved.
        announced.append({"marker", marker.peer.url()});
        discovery.report(announced);
        // The callback updates the shown list before the merge has any answer, so no waiting is
        // needed here.
        QCOMPARE(m->discoveredServers(), announced);

        // last() must not be called on an empty list, and some rows start with one.
        QVERIFY(settle([&] { return !m->known().isEmpty() && m->known().last().id == kMarkerID; }));
        // The marker being saved ends the merge, not the connections it started; their requests
        // belong in the counts below.
        QVERIFY(idle());
        auto after = m->known();
        after.removeLast();
        QCOMPARE(after, entries(known));
        QCOMPARE(m->selectedID().value_or(kMarkerID),
                 selectedAfter.isEmpty() ? QString(kMarkerID) : fill(selectedAfter));
        // absorbOne() persists after each change, so the stored list must match the one in memory,
        // marker included.
        QCOMPARE(*api::decode<QList<api::KnownServer>>(settings->value(kServersKey).toByteArray()),
                 m->known());
        QCOMPARE((QList<qsizetype>{p1.targets().count("GET /api/discovery"),
                                   p2.targets().count("GET /api/discovery")}),
                 asks);
    }

    // The list shown: found on the network first, then this machine's
    // daemons that answered, each address once; a local merge names them as
    // they answer, and an empty one empties the local part.
    void discoveredServers() {
        ScriptedDaemon p1("alpha", false, "srv-1"), p2("beta", false, "srv-2"), down("");
        down.answers["GET /api/discovery"] = {.status = 500};
        // With an id already selected, absorbOne() neither selects nor connects, which leaves only
        // the merges' requests.
        m->setSelectedID("elsewhere");
        discovery.report({{"alpha", p1.peer.url()}});
        // The report above started a merge of its own, which may still be running. Both find srv-1
        // at the same address, so it is saved once.
        QCoro::waitFor(m->absorb({{"this Mac", p1.peer.url()},
                                  {"this Mac", down.peer.url()},
                                  {"this Mac", p2.peer.url()}},
                                 /*updateLocal=*/true));
        QCOMPARE(m->discoveredServers(),
                 (QList<api::FoundServer>{{"alpha", p1.peer.url()}, {"beta", p2.peer.url()}}));
        // A scan's restart reports an empty list first; its merge changes nothing.
        const auto known = m->known();
        // The network part is now empty, so "alpha" is listed from the local part, where the merge
        // gave it the name its daemon answered with.
        discovery.restart();
        QCOMPARE(m->discoveredServers(),
                 (QList<api::FoundServer>{{"alpha", p1.peer.url()}, {"beta", p2.peer.url()}}));
        QCOMPARE(m->known(), known);
        QCoro::waitFor(m->absorb({}, /*updateLocal=*/true));
        QCOMPARE(m->discoveredServers(), QList<api::FoundServer>{});
        QCOMPARE(m->known(), known);
        // Merging never removes a saved server, so both remain although none is listed; the daemon
        // that failed was never saved.
        QCOMPARE(m->known().size(), 2);
    }

    // A problem text reaches the banner; browsing that works again leaves
    // it standing. Once the model is gone the callbacks do nothing.
    void errorCallback() {
        discovery.fail(QStringLiteral("Bonjour scan failed (x)."));
        QCOMPARE(m->banner(), std::optional<QString>("Bonjour scan failed (x)."));
        discovery.fail(std::nullopt);
        QCOMPARE(m->banner(), std::optional<QString>("Bonjour scan failed (x)."));
        // The fake keeps the callbacks, but their QPointer is now null and they return at once.
        m.reset();
        discovery.fail(QStringLiteral("later"));
        discovery.report({{"a", "http://127.0.0.1:1"}});
        makeModel();
    }

    // Browsing begins before the start-up task's first step.
    void startBrowsesFirst() {
        startupDiscovery = &discovery;
        makeModel(recordStartup);
        QVERIFY(discovery.calls.isEmpty());
        m->start();
        // Compared without waiting, so start() itself has to have run the task's body.
        QCOMPARE(discoveryAtStartup, QStringList{"start"});
    }
};

}  // namespace wardlet::app::model

QTEST_MAIN(wardlet::app::model::AbsorbTest)
#include "absorb_test.moc"
