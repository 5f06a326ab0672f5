// Discovery on a fake browser and virtual time: the probes' outcomes from a
// fake connector, and from real TCP probes of loopback listeners.
#include <QTcpServer>
#include <QTest>

#include "model/service_discovery.hpp"
#include "platform/tcp_probe.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_probe_connector.hpp"
#include "platform/testing/fake_service_browser.hpp"
#include "platform/testing/fake_service_resolver.hpp"
#include "testing/stderr_capture.hpp"

namespace wardlet::app::model {

using namespace std::chrono_literals;
using api::FoundServer;
using platform::endpointNamed;
using platform::ProbeState;
using platform::ServiceBrowser;
using Kind = platform::ProbeState::Kind;

namespace {

ProbeState readyAt(const QString& host, quint16 port) {
    return {.kind = Kind::ready, .remoteHost = QHostAddress(host), .remotePort = port};
}

ProbeState failed() { return {.kind = Kind::failed, .description = QStringLiteral("refused")}; }

// Runs what the event loop holds, including what that posts in turn.
void drain() {
    // Handlers post further work, so one pass can end with events still pending. Eight is a fixed
    // bound: after a longer chain of posts the checks would look too early.
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
}

// A port nothing listens on: a listener's, once it is closed.
quint16 closedPort() {
    // Listening without a port number lets the system pick a free one. The port is read before
    // close(), because a server that no longer listens reports 0; 0 is also the answer when
    // listening failed.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) return 0;
    quint16 port = server.serverPort();
    server.close();
    return port;
}

}  // namespace

// Drives ServiceDiscovery through fakes and reads back what its callbacks received. Events pass
// through the event loop, so a test has to drain after each stimulus before it checks; browse()
// and report() do both. Attempts are numbered in the order the connector was asked for them,
// across names and retries, so a name probed again gets a new index.
class ServiceDiscoveryTest : public QObject {
    Q_OBJECT

    platform::FakeClock clock;
    platform::FakeServiceBrowser browser;
    platform::FakeProbeConnector connector;
    std::unique_ptr<ServiceDiscovery> d;
    QList<QList<FoundServer>> changes;
    QList<std::optional<QString>> errors;

    void make(platform::ProbeConnector& with) {
        // A second call in one test replaces the instance from init(): this assignment destroys
        // the old one before start() below begins the new browse.
        d = std::make_unique<ServiceDiscovery>(
            ServiceDiscovery::Deps{.browser = browser, .connector = with, .clock = clock});
        d->setCallbacks([this](QList<FoundServer> s) { changes.append(s); },
                        [this](std::optional<QString> e) { errors.append(e); });
        d->start();
    }

    // The instances named, as one browse result.
    void browse(const std::vector<std::string>& names) {
        QList<platform::ServiceEndpoint> endpoints;
        for (const auto& n : names) endpoints.append(endpointNamed(n));
        // The result is the whole set of instances, not a change to it; a name left out counts as
        // gone.
        browser.results(endpoints);
        drain();
    }

    void report(std::size_t attempt, ProbeState state) {
        connector.report(attempt, std::move(state));
        drain();
    }

    std::size_t running() const {
        return std::count_if(connector.attempts.begin(), connector.attempts.end(),
                             [](const auto& a) { return !a->cancelled; });
    }

  private slots:
    void init() {
        // The fakes live as long as the test object, so their records are emptied before make()
        // starts a browse. The clock is not set back; tests only advance it by differences.
        connector.attempts.clear();
        browser.types.clear();
        changes.clear();
        errors.clear();
        make(connector);
    }
    void cleanup() { d.reset(); }

    void browsesTheServiceType() {
        QCOMPARE(browser.types, QStringList{QStringLiteral("_wardlet._tcp")});
        QVERIFY(browser.browsing());
    }

    // The address a ready probe's peer gives.
    void readyListsThePeersAddress_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("api");
        QTest::newRow("IPv4") << "192.168.1.20" << "http://192.168.1.20:8553";
        // The zone names an interface of this machine, so %en0 is cut and only the address goes
        // between the brackets.
        QTest::newRow("IPv6 link-local, zone dropped") << "fe80::1%en0" << "http://[fe80::1]:8553";
        QTest::newRow("IPv6 loopback") << "::1" << "http://[::1]:8553";
        QTest::newRow("IPv4-mapped IPv6") << "::ffff:10.0.0.2" << "http://[::ffff:10.0.0.2]:8553";
    }
    void readyListsThePeersAddress() {
        QFETCH(QString, host);
        QFETCH(QString, api);
        browse({"box"});
        QCOMPARE(connector.attempts.size(), 1u);
        // The first attempt is limited to IPv4 in each row, even where the fake then reports an
        // IPv6 peer: what is listed follows the peer, not the request.
        QVERIFY(connector.attempts[0]->ipv4Only);
        report(0, readyAt(host, 8553));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.back(), (QList<FoundServer>{{"box", api}}));
        QVERIFY2(connector.attempts[0]->cancelled, "the probe is cancelled once ready");
    }

    void readyWithoutAPeerListsNothing() {
        browse({"box"});
        report(0, {.kind = Kind::ready});
        QVERIFY(changes.isEmpty());
        QVERIFY(connector.attempts[0]->cancelled);
    }

    void aNameThatLeavesIsRemovedAndReported() {
        browse({"a", "b"});
        report(0, readyAt("10.0.0.1", 1));
        report(1, readyAt("10.0.0.2", 2));
        QCOMPARE(changes.size(), 2);
        browse({"b", "c"});  // a leaves, c comes: only the removal is reported
        // b's finished probe runs again and c's first one starts, but neither has an outcome yet.
        // b keeps the address it had, so the third report differs from the second by a alone.
        QCOMPARE(changes.size(), 3);
        QCOMPARE(changes.back(), (QList<FoundServer>{{"b", "http://10.0.0.2:2"}}));
        browse({"b", "c", "d"});  // only additions: nothing until a probe succeeds
        QCOMPARE(changes.size(), 3);
    }

    void oneProbePerNameAndAnEndedProbeRunsAgain() {
        browse({"box"});
        browse({"box"});
        QCOMPARE(connector.attempts.size(), 1u);
        report(0, readyAt("10.0.0.1", 8553));
        browse({"box"});
        // Once the first probe has ended, a repeated result probes afresh. This is how a changed
        // address gets in, here .1 giving way to .9.
        QCOMPARE(connector.attempts.size(), 2u);
        report(1, readyAt("10.0.0.9", 8553));
        QCOMPARE(changes.back(), (QList<FoundServer>{{"box", "http://10.0.0.9:8553"}}));
    }

    void aProbeStillRunningWhenItsNameLeavesAddsItAgain() {
        browse({"box"});
        browse({});
        // The probe outlives its name: an empty result leaves it running, and its success then
        // lists box although the last browse did not name it.
        QVERIFY(!connector.attempts[0]->cancelled);
        report(0, readyAt("10.0.0.1", 8553));
        QCOMPARE(changes.back(), (QList<FoundServer>{{"box", "http://10.0.0.1:8553"}}));
        browse({"other"});
        QVERIFY(changes.back().isEmpty());
    }

    void anIPv4FailureIsRetriedOnceOverAnyVersion() {
        browse({"box"});
        report(0, failed());
        QCOMPARE(connector.attempts.size(), 2u);
        QVERIFY(!connector.attempts[1]->ipv4Only);
        report(1, failed());
        QCOMPARE(connector.attempts.size(), 2u);
        QVERIFY(changes.isEmpty());
        QVERIFY(errors.isEmpty());
    }

    // Each attempt has 4.0 s; the give-up makes no retry and says nothing,
    // and a probe's late outcome is ignored.
    void theGiveUpEndsAnAttemptAt4Seconds() {
        browse({"box"});
        clock.advance(3999ms);
        drain();
        QVERIFY(!connector.attempts[0]->cancelled);
        clock.advance(1ms);
        drain();
        QVERIFY(connector.attempts[0]->cancelled);
        QCOMPARE(connector.attempts.size(), 1u);
        QVERIFY(errors.isEmpty());
        // The retry over any version has a give-up of its own.
        browse({"box"});
        // Attempt 1 is box probed afresh from 4000 ms on; its failure starts attempt 2 at the same
        // moment, whose own limit is therefore 8000 ms.
        report(1, failed());
        clock.advance(3999ms);
        drain();
        QVERIFY(!connector.attempts[2]->cancelled);
        clock.advance(1ms);
        drain();
        QVERIFY(connector.attempts[2]->cancelled);
        QVERIFY(changes.isEmpty());
    }

    // A failure and the give-up at the same moment: the failure came first,
    // so its retry runs and the give-up does nothing.
    void theFinishedFlagLetsOnlyTheFirstAct() {
        browse({"box"});
        clock.advance(3999ms);
        // Goes to the connector directly, without the drain that report() adds, so the failure is
        // still queued when the alarm rings at 4000 ms and one drain delivers both.
        connector.report(0, failed());
        clock.advance(1ms);
        drain();
        QCOMPARE(connector.attempts.size(), 2u);
        QVERIFY(!connector.attempts[1]->cancelled);
        clock.advance(3999ms);
        drain();
        QVERIFY(!connector.attempts[1]->cancelled);
        clock.advance(1ms);
        drain();
        QVERIFY(connector.attempts[1]->cancelled);
        QCOMPARE(connector.attempts.size(), 2u);
    }

    void localNetworkDeniedSaysSoAndOtherWaitsDoNot() {
        browse({"box"});
        report(0, {.kind = Kind::waiting, .description = QStringLiteral("no route")});
        QVERIFY(errors.isEmpty());
        QVERIFY(!connector.attempts[0]->cancelled);
        report(0, {.kind = Kind::waiting,
                   .localNetworkDenied = true,
                   .description = QStringLiteral("denied")});
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0], QStringLiteral("Local Network access is blocked for Wardlet (denied). "
                                           "Enable Wardlet in System Settings → Privacy & "
                                           "Security → Local Network, then reopen Wardlet."));
        QVERIFY(connector.attempts[0]->cancelled);
        QCOMPARE(connector.attempts.size(), 1u);
    }

    void browserStatesReachTheErrorCallback() {
        // All three are queued before one drain, so the check covers their order too. Failed and
        // waiting share one wording around the browser's description; ready sends an empty
        // optional.
        browser.state(ServiceBrowser::State::failed, QStringLiteral("no daemon"));
        browser.state(ServiceBrowser::State::waiting, QStringLiteral("no network"));
        browser.state(ServiceBrowser::State::ready);
        drain();
        QCOMPARE(errors.size(), 3);
        QCOMPARE(errors[0], QStringLiteral("Bonjour scan failed (no daemon). Check System "
                                           "Settings → Privacy & Security → Local Network."));
        QCOMPARE(errors[1], QStringLiteral("Bonjour scan failed (no network). Check System "
                                           "Settings → Privacy & Security → Local Network."));
        QCOMPARE(errors[2], std::nullopt);
    }

    void restartReportsAnEmptyListFirstAndBrowsesAgain() {
        browse({"box"});
        report(0, readyAt("10.0.0.1", 8553));
        browse({"box", "two"});
        d->restart();
        // Checked before any drain: the probes are cancelled inside restart() itself, whereas the
        // empty list arrives through the event loop.
        QVERIFY2(connector.attempts[1]->cancelled && connector.attempts[2]->cancelled,
                 "restart stops every probe");
        drain();
        QCOMPARE(changes.size(), 2);
        QVERIFY(changes.back().isEmpty());
        QCOMPARE(browser.types.size(), 2);
        QVERIFY(browser.browsing());
    }

    void anEarlierBrowsesQueuedEventsAreIgnored() {
        browser.results({endpointNamed("old")});  // still queued at the restart
        browser.state(ServiceBrowser::State::failed, QStringLiteral("gone"));
        // Both events belong to the browse that init() started and are delivered only after this
        // call has begun another.
        d->restart();
        drain();
        QVERIFY(connector.attempts.empty());
        QVERIFY(errors.isEmpty());
    }

    void stopKeepsWhatWasFound() {
        browse({"box", "two"});
        report(0, readyAt("10.0.0.1", 8553));
        d->stop();
        QVERIFY(!browser.browsing());
        QVERIFY(connector.attempts[1]->cancelled);
        report(1, readyAt("10.0.0.2", 1));  // a stopped probe says nothing
        d->start();
        browse({"box", "two"});
        // The count of 1 shows that start() after a stop sends no empty list, unlike restart();
        // box is dropped only by a result that lacks it.
        QCOMPARE(changes.size(), 1);  // box kept from before the stop
        browse({"two"});
        QVERIFY(changes.back().isEmpty());
    }

    // Names of any bytes: shown as UTF-8 (U+FFFD for the rest) and listed in
    // code-point order.
    void namesAreSortedByCodePoint() {
        // The pair tells code-point order from plain UTF-16 order: in UTF-16 the emoji begins with
        // the surrogate D83D, below E000, and would sort first, while by code point 1F600 comes
        // after E000.
        const std::string emoji = "\xf0\x9f\x98\x80";  // U+1F600
        const std::string privateUse = "\xee\x80\x80";  // U+E000
        // The byte ff cannot occur in UTF-8, so the third name reads as an a followed by U+FFFD.
        // The expected order by first code point is 42, 61, 62, E000, 1F600.
        browse({"b", emoji, "a\xff", privateUse, "B"});
        for (std::size_t i = 0; i < 5; ++i) report(i, readyAt("10.0.0.1", 8553));
        QStringList names;
        for (const auto& f : changes.back()) names << f.name;
        QCOMPARE(names, (QStringList{"B", "a\uFFFD", "b", QString::fromUtf8(privateUse.c_str()),
                                     QString::fromUtf8(emoji.c_str())}));
    }

    void moreThan256ServicesAreCutWithOneLogLine() {
        std::vector<std::string> names;
        for (int i = 0; i < 300; ++i) names.push_back("s" + std::to_string(i));
        wardlet::testing::StderrCapture log;
        browse(names);
        // A repeat of the same result finds the first 256 probes still running and the log line
        // already written for this browse, so both numbers stay as they were.
        browse(names);
        QCOMPARE(connector.attempts.size(), 256u);
        QCOMPARE(log.Count("more than 256 services announced; the rest are ignored"), 1);
    }

    void flappingResultsEndWithTheLastSet() {
        for (int i = 0; i < 50; ++i) {
            browse({"box"});
            browse({});
        }
        // An empty result does not cancel the probe from the first round, so the 49 later rounds
        // find it running and start no other.
        QCOMPARE(connector.attempts.size(), 1u);  // one probe, still running
        report(0, readyAt("10.0.0.1", 8553));
        browse({});
        QVERIFY(changes.back().isEmpty());
        QCOMPARE(running(), 0u);
    }

    // Real TCP probes of loopback listeners; names resolve by a table.
    void probesRealLoopbackListeners() {
        QTcpServer open4, open6;
        QVERIFY(open4.listen(QHostAddress::LocalHost));
        const bool haveV6 = open6.listen(QHostAddress::LocalHostIPv6);
        const quint16 closed = closedPort();
        platform::FakeServiceResolver resolver;
        resolver.table["open"] = {{QHostAddress::LocalHost, open4.serverPort()}};
        resolver.table["closed"] = {{QHostAddress::LocalHost, closed}};
        if (haveV6)
            resolver.table["v6 after closed v4"] = {{QHostAddress::LocalHost, closed},
                                                    {QHostAddress::LocalHostIPv6, open6.serverPort()}};
        // "nothing" resolves to nothing: only the give-up ends it.
        platform::TcpProbeConnector tcp(resolver);
        // Replaces the instance from init() by one that opens real sockets. The clock stays
        // virtual, so no attempt is given up during the real waiting below.
        make(tcp);
        QList<platform::ServiceEndpoint> endpoints = {endpointNamed("open"), endpointNamed("closed"),
                                                      endpointNamed("nothing")};
        if (haveV6) endpoints.append(endpointNamed("v6 after closed v4"));
        browser.results(endpoints);
        QList<FoundServer> want = {{"open", QStringLiteral("http://127.0.0.1:%1").arg(open4.serverPort())}};
        // The IPv4-only attempt meets the closed port and fails; the retry over any version then
        // reaches the IPv6 listener. o sorts before v, so this entry comes second.
        if (haveV6)
            want.append({"v6 after closed v4", QStringLiteral("http://[::1]:%1").arg(open6.serverPort())});
        QVERIFY2(QTest::qWaitFor([&] { return !changes.isEmpty() && changes.back() == want; }, 5000),
                 "the open listeners are listed");
        // Virtual time reaches the give-up of the one instance still being probed, the one that
        // resolves to nothing.
        clock.advance(4000ms);
        drain();
        QTest::qWait(50);  // nothing more comes: closed failed twice, nothing gave up
        QCOMPARE(changes.back(), want);
        QVERIFY(errors.isEmpty());
    }
};

}  // namespace wardlet::app::model

QTEST_MAIN(wardlet::app::model::ServiceDiscoveryTest)
#include "service_discovery_test.moc"
