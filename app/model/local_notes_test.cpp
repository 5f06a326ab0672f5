// The texts about this machine's daemon, and when the setup card shows.
#include "model/local_notes.hpp"

#include <QTest>

namespace wardlet::app::model {

using OptNet = std::optional<api::NetStatus>;

// Checks the pf notes and the setup decision row by row, and the developer text once for each kind
// of failure.
class LocalNotesTest : public QObject {
    Q_OBJECT

  private slots:
    void pfNote_data() {
        QTest::addColumn<OptNet>("net");
        QTest::addColumn<QString>("note");
        QTest::newRow("unknown") << OptNet{} << "";
        // A forwarding address is present, yet the off text is expected: the pf switch is tested
        // before the target.
        QTest::newRow("pf off, forwarding set")
            << OptNet{{.pf = false, .remote_dns = "10.0.0.2:53"}}
            << "pf interception is off. Wardlet is not receiving DNS queries.";
        QTest::newRow("rule not loaded")
            << OptNet{{.pf = true, .pf_active = false}}
            << "pf interception is enabled but the rule is not loaded.";
        // Both a port and a remote target are set. The target wins, and 5300 does not appear in
        // the note.
        QTest::newRow("forwarding")
            << OptNet{{.pf = true, .pf_active = true, .pf_port = 5300, .remote_dns = "10.0.0.2:53"}}
            << "Forwarding DNS via pf (port 53 \u2192 10.0.0.2:53). System DNS settings are "
               "unchanged.";
        // With no remote target the last text applies and shows the local port instead.
        QTest::newRow("intercepting")
            << OptNet{{.pf = true, .pf_active = true, .pf_port = 5300}}
            << "Intercepting DNS with pf (port 53 \u2192 5300). System DNS settings are unchanged.";
    }
    void pfNote() {
        QFETCH(OptNet, net);
        QFETCH(QString, note);
        QCOMPARE(localPFNote(net), note);
    }

    void needsSetup_data() {
        QTest::addColumn<QString>("selected");  // api of the selected server; "" for none
        QTest::addColumn<Link>("link");
        QTest::addColumn<LocalState>("local");
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<bool>("needs");
        // A default Link is also what the model sets when no server is selected.
        const Link ready{Link::Kind::ready}, none{};
        const QString remote = "http://10.0.0.2:8553", local = "http://127.0.0.1:8553";
        // While the check is still running there is no finding to act on, so nothing is offered.
        QTest::newRow("checking") << "" << none << LocalState::checking << false << false;
        QTest::newRow("not running") << "" << none << LocalState::notRunning << false << true;
        // A ready link alone does not hide the card; the selected server must also be off
        // loopback.
        QTest::newRow("needs setup") << local << ready << LocalState::needsSetup << false << true;
        QTest::newRow("active") << local << ready << LocalState::active << false << false;
        // The state is one that would show the card, so the dismissal alone makes the answer
        // false.
        QTest::newRow("dismissed") << "" << none << LocalState::needsSetup << true << false;
        QTest::newRow("remote ready")
            << remote << ready << LocalState::notRunning << false << false;
        // Differs from the row above only in the link, which is enough to let the local state
        // decide again.
        QTest::newRow("remote not ready")
            << remote << Link{Link::Kind::unreachable} << LocalState::notRunning << false << true;
    }
    void needsSetup() {
        QFETCH(QString, selected);
        QFETCH(Link, link);
        QFETCH(LocalState, local);
        QFETCH(bool, dismissed);
        QFETCH(bool, needs);
        ModelState s;
        // An empty address leaves the state with no known server and no selection, which is how
        // the rows without a server are made.
        if (!selected.isEmpty()) {
            s.known = {{"s", "S", selected}};
            s.selectedID = "s";
        }
        s.link = link;
        QCOMPARE(needsLocalSetup(s, local, dismissed), needs);
    }

    void developerText() {
        // The "%1" in the message must come out unchanged, which shows that inserted text is not
        // taken for a placeholder.
        QCOMPARE(developerDescription(api::APIError{403, "admin only %1"}),
                 QString("APIError(status: 403, message: \"admin only %1\")"));
        QCOMPARE(developerDescription(api::TransportError{"Connection refused"}),
                 QString("TransportError(\"Connection refused\")"));
        // Quotes inside a message pass through unescaped, so the result is meant for reading and
        // cannot be parsed back reliably.
        QCOMPARE(developerDescription(api::DecodeError{"NetStatus: no \"pf\""}),
                 QString("DecodeError(\"NetStatus: no \"pf\"\")"));
    }
};

}  // namespace wardlet::app::model

QTEST_GUILESS_MAIN(wardlet::app::model::LocalNotesTest)
#include "local_notes_test.moc"
