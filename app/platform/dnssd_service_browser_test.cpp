// The dns_sd.h browser and resolver without a daemon to ask: each says so
// once, from the event loop, never from inside the call that started it.
#include <QTest>
#include <cstdlib>

#include "platform/dnssd_service_browser.hpp"
#include "platform/dnssd_service_resolver.hpp"
#include "platform/testing/fake_service_browser.hpp"

namespace wardlet::app::platform {

// Each test starts its own browse or resolution and then spins the event loop, since callbacks
// arrive only through queued calls. The bus address set in initTestCase() is shared by all of
// them.
class DnssdServiceBrowserTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs this before the first test, so the address is in place before any look-up
    // starts.
    void initTestCase() {
        // A system bus nobody listens on: avahi's library fails at once.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/wardlet-test-bus", 1);
    }

    void aBrowseWithoutDaemonFails() {
        DnssdServiceBrowser browser;
        QList<std::pair<ServiceBrowser::State, QString>> states;
        // The handle has to stay alive: dropping it would cancel the report the test waits for.
        auto running = browser.browse(
            QStringLiteral("_wardlet._tcp"),
            {.onState = [&](ServiceBrowser::State s, QString d) { states.append({s, d}); },
             .onResults = {}});
        // The event loop has not run yet, so a report seen here would have come from inside
        // browse().
        QVERIFY(states.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !states.isEmpty(); }, 5000));
        // Leaves time for a second report to show up before the count is checked.
        QTest::qWait(20);
        QCOMPARE(states.size(), 1);
        QVERIFY(states[0].first == ServiceBrowser::State::failed);
        // Only the start of the description is compared, so the text after the number may vary.
        QVERIFY2(states[0].second.startsWith("DNSServiceBrowse: error -65537"),
                 qPrintable(states[0].second));
    }

    void aResolutionWithoutDaemonFails() {
        DnssdServiceResolver resolver;
        QList<Result<ServiceAddress>> got;
        // The false asks for both families, but the failure comes from the resolve step, before
        // any address query is made.
        auto running = resolver.resolve(endpointNamed("box"), false,
                                        [&](Result<ServiceAddress> r) { got.append(r); });
        QVERIFY(got.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !got.isEmpty(); }, 5000));
        // As in the browse test, a repeated failure would arrive during this wait and raise the
        // count to 2.
        QTest::qWait(20);
        QCOMPARE(got.size(), 1);
        QVERIFY(!got[0]);
        QVERIFY2(got[0].error().message().starts_with("DNSServiceResolve: error -65537"),
                 got[0].error().message().c_str());
    }

    void aCancelledBrowseSaysNothing() {
        DnssdServiceBrowser browser;
        bool heard = false;
        auto running = browser.browse(QStringLiteral("_wardlet._tcp"),
                                      {.onState = [&](ServiceBrowser::State, QString) { heard = true; },
                                       .onResults = {}});
        // The failure is already queued by now. Destroying the handle discards it; otherwise the
        // 50 ms of event loop below would deliver it and set heard.
        running.reset();
        QTest::qWait(50);
        QVERIFY(!heard);
    }
};

}  // namespace wardlet::app::platform

QTEST_MAIN(wardlet::app::platform::DnssdServiceBrowserTest)
#include "dnssd_service_browser_test.moc"
