// The picture of this machine's DNS routing when another server is selected,
// and keeping the local daemon and the relay pointed at it.
#include <qcoro/qcorotask.h>

#include <QTcpServer>
#include <QTest>

#include "model/local_notes.hpp"
#include "model/testing/local_fixture.hpp"
#include "model/testing/scripted_daemon.hpp"

namespace wardlet::app::model {

using namespace std::chrono_literals;
using NetworkCalls = QList<LocalFixture::NetworkCall>;

namespace {

// Gives a port where a connection is refused: the system picks a free one, and the listener closes
// when the function returns.
quint16 closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    // The port has to be read while the server still listens, since serverPort gives 0 otherwise.
    return s.serverPort();
}

// The IPv4-mapped form still reaches the scripted daemon on this machine, but the model does not
// take it for a loopback server. That lets one machine play both the remote and the local side.
QString elsewhere(const ScriptedDaemon& d) {
    return QStringLiteral("http://[::ffff:127.0.0.1]:%1").arg(d.peer.port());
}

// Has to agree with the status scripted in init, because refreshHelper compares the decoded answer
// with this whole record. The fields left out here keep their defaults, which match the empty
// strings and false values there.
const api::HelperStatus kRelayUp{
    .api = "http://10.0.0.2:8553", .name = "office", .enabled = true, .up = true, .mode = "auto"};

}  // namespace

// Each test scripts the daemons, sets the model's fields by hand, runs one step to its end and
// then checks the model, the recorded network calls or the requests a daemon received.
class RelaySyncTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalFixture> f;
    // The selected remote server, the daemon on this machine and the relay, each with its own port
    // and its own list of requests.
    std::unique_ptr<ScriptedDaemon> lan, local, relay;

    // The relay announces itself on relayPort (its peer's, or a closed one).
    void announceRelay(quint16 relayPort) {
        // The file's presence alone changes the note: with a closed port in it, the relay counts
        // as announced but not responding.
        f->writeFile("relay.info",
                     j(QStringLiteral("{'control':'127.0.0.1:%1'}").arg(relayPort).toUtf8()));
        // The newline is there on purpose: the header expected in refreshHelper carries the token
        // without it.
        f->writeFile("relay.token", "relay-secret\n");
    }

  private slots:
    // Qt Test runs this before every data row, so no row sees the requests or files of another.
    void init() {
        f = std::make_unique<LocalFixture>();
        lan = std::make_unique<ScriptedDaemon>("office", false, "lan");
        local = std::make_unique<ScriptedDaemon>("Mac", false, "mac");
        relay = std::make_unique<ScriptedDaemon>("relay");
        relay->answers["GET /relay/status"] = {
            .body = j("{'api':'http://10.0.0.2:8553','name':'office','remote':'','enabled':true,"
                      "'up':true,'using_fallback':false,'listening':false,'error':'',"
                      "'mode':'auto','method':''}")};
        relay->answers["POST /relay/target"] = {.body = "{}"};
        // By default the search for an unsaved daemon meets a closed port; the probed row puts the
        // local daemon's address here instead.
        f->installed = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    }
    void cleanup() {
        // The fixture goes first, so the daemons outlive the model that talks to them.
        f.reset();
        lan.reset();
        local.reset();
        relay.reset();
    }

    // Each row starts with stale values in every field it may change.
    void refreshHelper_data() {
        // The setup text is matched by its words in refreshHelper, so rewording a row can change
        // what it prepares. The other columns are the expected results.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("localNet");
        QTest::addColumn<bool>("helper");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("netError");
        // The pf state, note and error set beforehand must survive, because a ready server's own
        // pulls look after them.
        QTest::newRow("local server ready: only the relay status goes")
            << "local ready" << true << false << "stale note"
            << "stale error";
        QTest::newRow("local server not ready: all cleared")
            << "local unreachable" << false << false << ""
            << "";
        QTest::newRow("remote, nothing on this machine")
            << "remote" << false << false << kLocalServiceNotRunning << "";
        QTest::newRow("remote, relay announced but stopped")
            << "remote, relay stopped" << false << false << kRelayNotResponding << "";
        QTest::newRow("remote, relay answers") << "remote, relay up" << false << true << ""
                                               << "";
        // Finding the daemon's pf state ends the run before the relay, so the helper is empty and
        // the note is the one for a default NetStatus.
        QTest::newRow("remote, unsaved local daemon answers")
            << "remote, probed daemon" << true << false << localPFNote(api::NetStatus{}) << "";
        // No relay.info is written in this row, so asking the relay ends with the note that the
        // local service is not running.
        QTest::newRow("remote, saved local daemon refuses its pf state: the relay is asked")
            << "remote, saved daemon refuses" << false << false << kLocalServiceNotRunning << "";
    }
    void refreshHelper() {
        QFETCH(QString, setup);
        QFETCH(bool, localNet);
        QFETCH(bool, helper);
        QFETCH(QString, note);
        QFETCH(QString, netError);
        if (setup.contains("probed")) f->installed = local->url();
        auto m = f->model();
        // The remote server stands first, so taking the first entry of the list instead of the
        // first loopback one would show up as a failure.
        const QList<api::KnownServer> saved{{"lan", "office", elsewhere(*lan)},
                                            {"mac", "Mac", local->url()}};
        if (setup.startsWith("local")) {
            m->setKnown(saved);
            m->setSelectedID("mac");
            m->setLink(Link{setup == "local ready" ? Link::Kind::ready : Link::Kind::unreachable});
        } else {
            // Without the word "saved" only the remote server is known. A setup text with
            // "unsaved" in it would match too.
            m->setKnown(setup.contains("saved") ? saved : saved.mid(0, 1));
            m->setSelectedID("lan");
        }
        if (setup.contains("relay stopped")) announceRelay(closedPort());
        if (setup.contains("relay up")) announceRelay(relay->peer.port());
        // Only the pf state is refused; the daemon's other answers stay as scripted.
        if (setup.contains("refuses")) local->answers["GET /api/pfstatus"] = {.status = 500};
        m->setLocalNet(api::NetStatus{.pf = true});
        m->setHelper(kRelayUp);
        m->setHelperNote("stale note");
        m->setNetError("stale error");

        // Runs the event loop until the step is done, so the checks below see its final state.
        QCoro::waitFor(f->steps->refreshHelper());
        QCOMPARE(m->localNet().has_value(), localNet);
        QCOMPARE(m->helper().has_value(), helper);
        QCOMPARE(m->helperNote(), note);
        QCOMPARE(m->netErrorText(), netError);
        if (helper) {
            QCOMPARE(*m->helper(), kRelayUp);
            // value(0) gives an empty request when none arrived, so the comparison fails instead
            // of reading past the list.
            QCOMPARE(relay->peer.requests().value(0).headers.value("authorization"),
                     QByteArray("Bearer relay-secret"));
        }
        // A daemon that was only found must not enter the known list, yet its pf state is read
        // with the local token. The last request is checked because the search for the daemon
        // comes before that read.
        if (setup.contains("probed")) {
            QCOMPARE(m->known(), saved.mid(0, 1));
            QCOMPARE(local->peer.requests().last().headers.value("authorization"),
                     QByteArray("Bearer local-token"));
        }
    }

    // The local server selected while its daemon still forwards elsewhere:
    // the forwarding is cleared, nothing else changed.
    void localServerStopsForwarding() {
        // The forwarding address must not be empty here, or the step would have nothing to clear
        // and would make no call.
        local->setPF(true, true, "10.0.0.2:53");
        auto m = f->model();
        m->setKnown({{"mac", "Mac", local->url()}});
        m->setSelectedID("mac");
        QCoro::waitFor(f->steps->syncHelperTarget());
        // An optional holding an empty string differs from nullopt, so this tells clearing the
        // address from leaving it unchanged.
        QCOMPARE(f->networkCalls, (NetworkCalls{{std::nullopt, std::nullopt, QString()}}));
    }

    // A daemon that turns pf on but does not report the forwarding address
    // needs an update, and says so naming the selected server.
    void forwardingNotReported() {
        // With pf active and no forwarding address the step sends one. The address is still empty
        // afterwards, which brings up the banner.
        local->setPF(true, true);
        auto m = f->model();
        m->setKnown({{"lan", "office", elsewhere(*lan)}, {"mac", "Mac", local->url()}});
        m->setSelectedID("lan");
        QCoro::waitFor(f->steps->syncHelperTarget());
        // Checked before the list is indexed on the next line.
        QCOMPARE(f->networkCalls.size(), 1);
        QCOMPARE(f->networkCalls[0].remoteDNS, m->currentRemoteDNSAddr());
        QCOMPARE(m->bannerText(),
                 QString("Local Wardlet daemon needs to be updated to forward DNS to office. "
                         "Reinstall the macOS Wardlet package."));
    }

    // The relay is told the selected server's address only while it is
    // known to answer, the local server included.
    void relayTarget_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("relayKnown");
        QTest::newRow("remote, relay known") << "lan" << true;
        QTest::newRow("local, relay known") << "mac" << true;
        QTest::newRow("remote, relay not known") << "lan" << false;
    }
    void relayTarget() {
        QFETCH(QString, selected);
        QFETCH(bool, relayKnown);
        // Announced in every row, so in the last one only the unset helper can hold the request
        // back.
        announceRelay(relay->peer.port());
        auto m = f->model();
        m->setKnown({{"lan", "office", elsewhere(*lan)}, {"mac", "Mac", local->url()}});
        m->setSelectedID(selected);
        // Set by hand because the step under test does not ask for the relay's status itself. This
        // also gives the local row a known relay, which refreshHelper would have cleared.
        if (relayKnown) m->setHelper(kRelayUp);
        QCoro::waitFor(f->steps->syncHelperTarget());
        if (!relayKnown) {
            QVERIFY(relay->peer.requests().isEmpty());
            return;
        }
        // Exactly one target request is expected, whichever server is selected.
        QCOMPARE(relay->targets(), (QList<QByteArray>{"POST /relay/target"}));
        const auto body = base::parseJson(relay->peer.requests()[0].body.toStdString());
        QVERIFY(body);
        // The whole body is compared, so an extra field would fail as well as a wrong address.
        QCOMPARE(
            QString::fromStdString(body->dump()),
            QString::fromStdString(base::Json{{"api", m->server()->api.toStdString()}}.dump()));
    }
};

}  // namespace wardlet::app::model

// The sockets and coroutines need an event loop but no window, so a core application is enough.
QTEST_GUILESS_MAIN(wardlet::app::model::RelaySyncTest)
#include "relay_sync_test.moc"
