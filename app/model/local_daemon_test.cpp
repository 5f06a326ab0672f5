// Detection of the daemon on this machine and the local connect, against
// scripted daemons on loopback, on virtual time.
#include <qcoro/qcorotask.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include "model/local_notes.hpp"
#include "model/start_up.hpp"
#include "model/testing/local_fixture.hpp"
#include "model/testing/scripted_daemon.hpp"

namespace wardlet::app::model {

using namespace std::chrono_literals;
using Servers = QList<api::KnownServer>;

namespace {

// "http://127.0.0.1:<port>" with nothing listening.
QString closedAddress() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(s.serverPort());
}

// The address of peer by a name that reaches it but is not loopback to the
// app: a server on another host as far as the model can tell.
QString elsewhere(const ScriptedDaemon& d) {
    return QStringLiteral("http://[::ffff:127.0.0.1]:%1").arg(d.peer.port());
}

QByteArray auth(const ScriptedDaemon& d, const QByteArray& target) {
    for (const auto& r : d.peer.requests())
        if (r.method + ' ' + r.target == target) return r.headers.value("authorization");
    return "(not sent)";
}

}  // namespace

class LocalDaemonTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalFixture> f;

  private slots:
    void init() { f = std::make_unique<LocalFixture>(); }
    void cleanup() { f.reset(); }

    // No candidate answers: notRunning, no pf state, the notes untouched.
    void nothingAnswers() {
        ScriptedDaemon wrong("not a daemon");
        wrong.answers["GET /api/discovery"] = {.status = 404};
        f->installed = closedAddress();
        auto m = f->model();
        m->setProbePorts(QString::number(wrong.peer.port()));
        m->setLocalNet(api::NetStatus{.pf = true});
        m->setNetError("earlier");
        m->setHelperNote("earlier note");
        QCoro::waitFor(m->detectLocal());
        QCOMPARE(m->localState(), LocalState::notRunning);
        QCOMPARE(m->localNet(), std::nullopt);
        QCOMPARE(m->netError(), std::optional<QString>("earlier"));
        QCOMPARE(m->helperNote(), QString("earlier note"));
        QVERIFY(m->known().isEmpty());
        QVERIFY(m->needsLocalSetup());
    }

    // The first detection saves the daemon, reads its pf state with this
    // machine's token and selects it, which connects.
    void firstDetectionSavesAndSelects() {
        ScriptedDaemon local("Mac", /*authRequired=*/true, "mac-1");
        f->installed = local.url();
        auto m = f->model();
        QSignalSpy setup(m.get(), &AppModel::needsLocalSetupChanged);
        QCOMPARE(m->localState(), LocalState::checking);
        QVERIFY(!m->needsLocalSetup());
        QCoro::waitFor(m->detectLocal());
        QCOMPARE(m->known(), (Servers{{"mac-1", "Mac", local.url()}}));
        QCOMPARE(m->selectedID(), std::optional<QString>("mac-1"));
        QCOMPARE(f->settings->value(kSelectedKey).toString(), QString("mac-1"));
        QCOMPARE(m->localState(), LocalState::needsSetup);
        QCOMPARE(m->helperNote(), localPFNote(api::NetStatus{}));
        QCOMPARE(m->netError(), std::nullopt);
        QCOMPARE(auth(local, "GET /api/pfstatus"), QByteArray("Bearer local-token"));
        QVERIFY(m->needsLocalSetup());
        QCOMPARE(setup.count(), 1);
        QVERIFY(f->settle([&] { return m->link().is(Link::Kind::ready) && !m->busy(); }));
        for (const auto& r : local.peer.requests()) QVERIFY(r.target != "/api/enroll");
    }

    // The first candidate that answers wins; later ones are not asked.
    void firstAnsweringCandidateWins() {
        ScriptedDaemon notDaemon("x"), second("second", false, "id-2"),
            saved("saved", false, "id-3");
        notDaemon.answers["GET /api/discovery"] = {.status = 200, .body = "not json"};
        f->installed = notDaemon.url();
        auto m = f->model();
        m->setProbePorts(QString::number(second.peer.port()));
        m->setKnown({{"id-3", "saved", saved.url()}});
        m->setSelectedID("id-3");
        QCoro::waitFor(m->detectLocal());
        QCOMPARE(second.targets().value(0), QByteArray("GET /api/discovery"));
        QVERIFY(saved.targets().isEmpty());
        // The saved loopback entry is replaced; it was selected: so is the new one.
        QCOMPARE(m->known(), (Servers{{"id-2", "second", second.url()}}));
        QCOMPARE(m->selectedID(), std::optional<QString>("id-2"));
        QVERIFY(f->settle([&] { return m->link().is(Link::Kind::ready) && !m->busy(); }));
    }

    // A record without an id is saved under its address.
    void noIDSavedUnderItsAddress() {
        ScriptedDaemon local("Mac");
        f->installed = local.url();
        auto m = f->model();
        QCoro::waitFor(m->detectLocal());
        QCOMPARE(m->known(), (Servers{{local.url(), "Mac", local.url()}}));
        QCOMPARE(m->selectedID(), std::optional<QString>(local.url()));
        QVERIFY(f->settle([&] { return m->link().is(Link::Kind::ready) && !m->busy(); }));
    }

    // The daemon's data was wiped, so it reports a new id: the selected
    // entry is replaced and selected again, which clears its pulled state
    // and reconnects.
    void newIDReplacesAndReconnects() {
        ScriptedDaemon local("Mac", false, "new");
        f->installed = local.url();
        auto m = f->model();
        m->setKnown({{"old", "Mac", local.url()}});
        m->setSelectedID("old");
        QCoro::waitFor(m->connect());
        QCOMPARE(m->rules().size(), 1);
        const auto sent = local.peer.requests().size();
        QCoro::waitFor(m->detectLocal());
        QCOMPARE(m->known(), (Servers{{"new", "Mac", local.url()}}));
        QCOMPARE(m->selectedID(), std::optional<QString>("new"));
        QVERIFY(m->rules().isEmpty());
        QVERIFY(f->settle([&] { return !m->rules().isEmpty() && !m->busy(); }));
        QCOMPARE(local.targets().mid(sent).count("GET /api/discovery"), 2);
    }

    // A loopback daemon claiming the id of a saved server elsewhere moves
    // nothing, selects nothing, and gets this machine's own token for it,
    // never the other server's.
    void idClaimedElsewhereMovesNothing() {
        ScriptedDaemon lan("lan box", true, "s1"), local("impostor", true, "s1");
        f->installed = local.url();
        f->keychain.items.insert("s1", "lan-secret");
        auto m = f->model();
        const Servers saved{{"s1", "lan box", elsewhere(lan)}};
        m->setKnown(saved);
        QCoro::waitFor(m->detectLocal());
        QCOMPARE(m->known(), saved);
        QCOMPARE(m->selectedID(), std::nullopt);
        QCOMPARE(auth(local, "GET /api/pfstatus"), QByteArray("Bearer local-token"));
        QCOMPARE(m->localState(), LocalState::needsSetup);
        // Nor while it is selected and not ready.
        m->setSelectedID("s1");
        m->setLink(Link{Link::Kind::unreachable});
        QCoro::waitFor(m->detectLocal());
        QCOMPARE(m->known(), saved);
        QCOMPARE(m->link(), Link{Link::Kind::unreachable});
        for (const auto& r : local.peer.requests())
            QVERIFY(!r.headers.value("authorization").contains("lan-secret"));
    }

    // A remote server ready while the local pf redirect is active: the
    // local daemon is pointed at it, once; with pf inactive nothing is sent.
    void remoteReadyWithActivePFForwardsOnce() {
        ScriptedDaemon lan("lan box", false, "lan"), local("Mac", false, "mac");
        local.setPF(true, false);
        f->installed = local.url();
        f->onNetworkChange = [&](const LocalFixture::NetworkCall& c) {
            local.setPF(true, true, c.remoteDNS.value_or(QString()));
        };
        auto m = f->model();
        m->setKnown({{"lan", "lan box", elsewhere(lan)}, {"mac", "Mac", local.url()}});
        m->setSelectedID("lan");
        QCoro::waitFor(m->connect());
        QCOMPARE(m->link(), Link{Link::Kind::ready});
        QVERIFY(f->networkCalls.isEmpty());
        local.setPF(true, true);
        QCoro::waitFor(m->detectLocal());
        QCOMPARE(m->localState(), LocalState::active);
        const QString target = *m->currentRemoteDNSAddr();
        QCOMPARE(f->networkCalls, (QList<LocalFixture::NetworkCall>{{true, false, target}}));
        QVERIFY(m->isForwardingToCurrentRemote());
        QCOMPARE(m->helperNote(),
                 localPFNote(api::NetStatus{
                     .pf = true, .pf_active = true, .pf_port = 5300, .remote_dns = target}));
        QCoro::waitFor(m->detectLocal());
        QCOMPARE(f->networkCalls.size(), 1);

        local.setPF(true, false);
        f->networkCalls.clear();
        QCoro::waitFor(m->detectLocal());
        QCOMPARE(m->localState(), LocalState::needsSetup);
        QVERIFY(f->networkCalls.isEmpty());
    }

    // The daemon answers discovery but refuses its pf state.
    void pfStateRefused() {
        ScriptedDaemon local("Mac", false, "mac");
        local.answers["GET /api/pfstatus"] = {.status = 403, .body = "admin only"};
        f->installed = local.url();
        auto m = f->model();
        m->setHelperNote("earlier");
        QCoro::waitFor(m->detectLocal());
        QCOMPARE(m->localNet(), std::nullopt);
        QCOMPARE(m->netError(),
                 std::optional<QString>("APIError(status: 403, message: \"admin only\")"));
        QCOMPARE(m->helperNote(), QString());
        QCOMPARE(m->localState(), LocalState::needsSetup);
    }

    // Unreadable token file: the read fails with the file's reason.
    void tokenFileMissing() {
        ScriptedDaemon local("Mac", false, "mac");
        f->installed = local.url();
        QFile::remove(f->dir.filePath("api-token"));
        auto m = f->model();
        QCoro::waitFor(m->detectLocal());
        QCOMPARE(m->localNet(), std::nullopt);
        QVERIFY(m->netErrorText().startsWith("cannot read the local daemon's token"));
        QVERIFY(!local.targets().contains("GET /api/pfstatus"));
    }

    // The loopback probe hands one "this Mac" entry per port to the merge.
    void probeHandsPortsToTheMerge() {
        auto m = f->model();
        m->setProbePorts("9553, 8553");
        m->setKnown({{"a", "A", "http://localhost:7100"}, {"b", "B", "http://10.0.0.2:6000"}});
        QCoro::waitFor(f->steps->probeLocal());
        QCOMPARE(f->absorbCalls.size(), 1);
        QVERIFY(f->absorbCalls[0].updateLocal);
        QCOMPARE(f->absorbCalls[0].servers,
                 (QList<api::FoundServer>{{"this Mac", "http://127.0.0.1:7100"},
                                          {"this Mac", "http://127.0.0.1:8553"},
                                          {"this Mac", "http://127.0.0.1:9553"}}));
    }

    // Connecting without pf hides the setup card; with pf it shows again
    // while setup is needed. Either way the local daemon is selected.
    void connectLocal() {
        ScriptedDaemon lan("lan box", false, "lan"), local("Mac", false, "mac");
        f->installed = local.url();
        auto m = f->model();
        m->setKnown({{"lan", "lan box", elsewhere(lan)}, {"mac", "Mac", local.url()}});
        m->setSelectedID("lan");
        m->connectLocal(false);
        QVERIFY(f->settle([&] { return m->setupDismissed(); }));
        QCOMPARE(f->networkCalls, (QList<LocalFixture::NetworkCall>{{false, false, QString()}}));
        QCOMPARE(m->selectedID(), std::optional<QString>("mac"));
        QCOMPARE(m->localState(), LocalState::needsSetup);
        QVERIFY(!m->needsLocalSetup());
        m->connectLocal(true);
        QVERIFY(f->settle([&] { return !m->setupDismissed(); }));
        QCOMPARE(f->networkCalls.last(), (LocalFixture::NetworkCall{true, false, QString()}));
        QVERIFY(m->needsLocalSetup());
        QVERIFY(f->settle([&] { return m->link().is(Link::Kind::ready) && !m->busy(); }));
    }

    // The local status after a selection: the selected local server's, or
    // the first saved loopback one's while another is selected.
    void refreshLocalStatus() {
        ScriptedDaemon local("Mac", false, "mac");
        local.setPF(true, true);
        auto m = f->model();
        m->setKnown({{"lan", "lan box", "http://10.255.255.1:1"}, {"mac", "Mac", local.url()}});
        m->setSelectedID("lan");
        QCoro::waitFor(f->steps->refreshLocalStatus());
        QVERIFY(m->localNet() && m->localNet()->pf_active);
        QCOMPARE(auth(local, "GET /api/pfstatus"), QByteArray("Bearer local-token"));
        m->setKnown({{"lan", "lan box", "http://10.255.255.1:1"}});
        m->setLocalNet(std::nullopt);
        QCoro::waitFor(f->steps->refreshLocalStatus());
        QCOMPARE(m->localNet(), std::nullopt);
    }

    // The poll loop starts only once the first detection has ended: here
    // the installed address holds the request until the 4 s limit.
    void startUpAwaitsTheFirstDetection() {
        ScriptedDaemon hanging("Mac");
        hanging.answers["GET /api/discovery"] = {.way = api::PeerAnswer::Way::hang};
        f->installed = hanging.url();
        auto m = f->model();
        auto run = startUp(*m);
        QVERIFY(f->settle([&] { return hanging.peer.requests().size() == 1; }));
        hanging.answers["GET /api/discovery"] = {.status = 404};
        f->clock.advance(3999ms);
        QCoreApplication::processEvents();
        QCOMPARE(m->localState(), LocalState::checking);
        QCOMPARE(m->tick(), 0);
        QCOMPARE(hanging.peer.requests().size(), 1);
        f->advance(2ms);
        QVERIFY(f->settle([&] { return m->tick() == 1; }));
        QCOMPARE(m->localState(), LocalState::notRunning);
        // The cycle's own detection.
        QCOMPARE(hanging.peer.requests().size(), 2);
        // The loop ends with its model.
        m.reset();
        f->clock.advance(5001ms);
        QCoreApplication::processEvents();
        QVERIFY(run.isReady());
    }
};

}  // namespace wardlet::app::model

QTEST_GUILESS_MAIN(wardlet::app::model::LocalDaemonTest)
#include "local_daemon_test.moc"
