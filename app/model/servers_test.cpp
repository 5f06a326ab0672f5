// The user's changes to the saved server list, against daemons on loopback
// and on virtual time.
#include <qcoro/qcorotask.h>

#include <QTemporaryDir>
#include <QTest>

#include "model/app_model.hpp"
#include "model/server_address.hpp"
#include "model/testing/fake_discovery.hpp"
#include "model/testing/idle_local_steps.hpp"
#include "model/testing/model_test_support.hpp"
#include "model/testing/scripted_daemon.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"

namespace wardlet::app::model {
namespace {

using namespace std::chrono_literals;

// Only the local probe matters here; it takes virtual time.
class SlowProbe final : public IdleLocalSteps {
  public:
    // The clock is held by reference and must outlive the probe.
    explicit SlowProbe(platform::Clock& clock) : clock_(clock) {}
    QCoro::Task<> probeLocal() override {
        // Counted before the first suspension, so a test sees the probe as soon as the scan has
        // called it.
        ++probes;
        co_await platform::sleep(clock_, 1s);
    }
    int probes = 0;

  private:
    platform::Clock& clock_;
};

}  // namespace

// Each test drives a real AppModel whose settings file, keychain, discovery and clock belong to
// the fixture, while HTTP goes to scripted daemons. The model is declared last, so it is destroyed
// before the members it was given.
class ServersTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    platform::FakeClock clock;
    api::Http http{clock};
    platform::FakeKeychain keychain;
    FakeDiscovery discovery;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<SlowProbe> local;
    std::unique_ptr<AppModel> m;

    void makeModel() {
        m = std::make_unique<AppModel>(
            AppModel::Deps{.settings = *settings,
                           .clock = clock,
                           .http = http,
                           .keychain = keychain,
                           .presentation = {QLocale::c(), QTimeZone::utc()},
                           .local = local.get(),
                           .discovery = &discovery});
    }

    // The connection that a selection starts has ended.
    bool idle() {
        // forget() starts its connection from a zero timer. Without this pass of the event loop
        // busy() could still be false and the wait would end before the connection had begun.
        QCoreApplication::processEvents();
        return settle([&] { return !m->busy(); });
    }

    // Reads the list back from the settings and not from the model, so a change that was made in
    // memory but never persisted fails the comparison.
    QList<api::KnownServer> saved() {
        return *api::decode<QList<api::KnownServer>>(settings->value(kServersKey).toByteArray());
    }

  private slots:
    // Qt Test runs this before every test function and every data row. The settings come first,
    // since the token file setup and the model both use them.
    void init() {
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        settings->clear();
        // Connections to loopback daemons use this machine's token file.
        useLocalTokenFile(*settings, dir);
        keychain.items.clear();
        discovery.calls.clear();
        local = std::make_unique<SlowProbe>(clock);
        makeModel();
    }
    void cleanup() {
        // A connection still running would reach into the next test, so each test ends only when
        // the model has come to rest.
        QVERIFY(idle());
        // The model holds a reference to the settings, which the next init() replaces, so it has
        // to go first.
        m.reset();
    }

    // The typed host and port fields as the address that is asked and saved.
    void typedAddress_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("refused");
        // A row that leaves out the last argument expects success; one that gives it expects
        // exactly that message, and its address is not looked at.
        auto row = [](const char* name, QString host, QString port, QString address,
                      QString refused = {}) {
            QTest::newRow(name) << host << port << address << refused;
        };
        const QString badPort = "The port must be a number from 1 to 65535";
        row("bare IPv4, empty port", "192.168.1.5", "", "http://192.168.1.5:8553");
        row("port field", "192.168.1.5", "9000", "http://192.168.1.5:9000");
        // "abc" is not a whole number, so the field is passed over and 9443 from the host text
        // stays. The slash after it is removed at the end.
        row("https, own port, slash, port not a number", "https://nas.local:9443/", "abc",
            "https://nas.local:9443");
        row("port field replaces the host's", "http://nas.local:1234", "80", "http://nas.local:80");
        // The sign is part of the accepted pattern and toLongLong() reads "+8080" as 8080.
        row("signed port", "nas.local", "+8080", "http://nas.local:8080");
        // Both fields go through trimmed(), which takes line breaks too, unlike the trimming of a
        // chosen address.
        row("blanks and line breaks trimmed", " \t10.0.0.1\n", " 9000\r\n", "http://10.0.0.1:9000");
        row("IPv6", "[fe80::1]", "", "http://[fe80::1]:8553");
        // QUrl writes the scheme in lower case, so the typed route changes it where the chosen
        // route keeps it.
        row("upper-case scheme", "HTTPS://nas.local", "", "https://nas.local:8553");
        row("port 65535", "nas.local", "65535", "http://nas.local:65535");
        row("only blanks", " \t\n ", "9000", "", "Please enter an IP address or hostname");
        // Strict parsing refuses the space in the host, so this stops at the first validity check,
        // before the port is considered.
        row("not a URL", "nas local", "", "", "Invalid address format");
        // This message belongs to the last check, made after the port is set: 80 is in range, but
        // there is no host to send to.
        row("no host", "http://:80", "", "", "Invalid address URL");
        row("port 0", "nas.local", "0", "", badPort);
        // The first value above the range; the row for 65535 holds the other side of the limit.
        row("port 65536", "nas.local", "65536", "", badPort);
        // "-1" counts as a whole number, so it is refused, where a text such as "abc" would fall
        // back to the host's port or the default.
        row("negative port", "nas.local", "-1", "", badPort);
        // Thirty digits do not fit 64 bits, so the conversion fails, the port becomes 0 and the
        // range check refuses it.
        row("port of 30 digits", "nas.local", QString(30, QLatin1Char('9')), "", badPort);
        // The range check covers a port from the host text as well. Only a negative port() leads
        // to the default, and 0 is not negative.
        row("port 0 in the host text", "nas.local:0", "", "", badPort);
    }
    void typedAddress() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, address);
        QFETCH(QString, refused);
        const auto got = typedServerAddress(host, port);
        if (refused.isEmpty()) {
            // The conditional keeps error() from being called on a result that holds a value,
            // since the message argument is evaluated either way.
            QVERIFY2(got.has_value(), got ? "" : got.error().what());
            QCOMPARE(*got, address);
        } else {
            QVERIFY(!got.has_value());
            QCOMPARE(QString::fromStdString(got.error().message()), refused);
        }
    }

    // A found or pasted address: "http://" only when no http(s) scheme is there.
    void chosenAddress_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        auto row = [](const char* name, QString text, QString address) {
            QTest::newRow(name) << text << address;
        };
        // The test for a scheme includes "://", so a host name that merely starts with "http"
        // still gets one.
        row("host beginning with http", "httpbox.local", "http://httpbox.local");
        // Blanks go first. If slashes were cut first, the space at the end would shield all three
        // of them.
        row("blanks and slashes", " \thttp://10.0.0.1:8553/// ", "http://10.0.0.1:8553");
        row("https kept", "https://nas.local:9443", "https://nas.local:9443");
        // The lower-case copy serves only to find the scheme; the text itself is returned
        // unchanged, host included.
        row("upper case kept", "HTTP://NAS:1", "HTTP://NAS:1");
        row("bare host and port", "10.0.0.1:8553\t", "http://10.0.0.1:8553");
    }
    void chosenAddress() {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QCOMPARE(chosenServerAddress(text), address);
    }

    // A typed server is saved under its id with its name, its token stored,
    // selected, saved in the settings and connected.
    void addManualSavesSelectsAndConnects() {
        // The first and last arguments are the name and the id that the daemon's discovery answer
        // carries, as the saved entry below shows.
        ScriptedDaemon d("office", false, "srv-1");
        // An old message is put up so that the empty banner at the end proves that the add cleared
        // it.
        m->setBanner(QStringLiteral("old"));
        // waitFor() runs the event loop until the task ends, which lets the daemon in this same
        // thread answer.
        const bool added = QCoro::waitFor(
            m->addManualServerAsync(QStringLiteral("127.0.0.1"), QString::number(d.peer.port()), "tok"));
        QVERIFY(added);
        const api::KnownServer want{"srv-1", "office", d.peer.url()};
        QCOMPARE(m->known(), QList<api::KnownServer>{want});
        QCOMPARE(saved(), QList<api::KnownServer>{want});
        QCOMPARE(m->selectedID(), std::optional<QString>("srv-1"));
        QCOMPARE(settings->value(kSelectedKey).toString(), QString("srv-1"));
        QCOMPARE(keychain.items.value("srv-1"), QString("tok"));
        QCOMPARE(m->banner(), std::nullopt);
        // The discovery request carries no token; the connection does.
        QCOMPARE(d.peer.requests().first().headers.value("authorization"), QByteArray());
        // The add does not wait for the connection that its selection starts, so the second
        // request may come after the task has returned.
        QVERIFY(settle([&] { return d.peer.requests().size() > 1; }));
        QCOMPARE(d.peer.requests().at(1).headers.value("authorization"), QByteArray("Bearer tok"));
    }

    // A typed address of an id already saved moves that entry and renames
    // it; added again from the found list it moves only. An empty token
    // leaves the keychain as it was.
    void addingASavedIDUpdatesTheEntry() {
        // Two daemons answer with the same id but different names and addresses, so each add below
        // can show which fields it changed.
        ScriptedDaemon first("office", false, "srv-1"), second("renamed", false, "srv-1");
        keychain.items.insert("srv-1", "kept");
        // The entry sits second on purpose: index 1 then shows that it is updated in place,
        // neither moved in the list nor appended again.
        m->setKnown(
            {{"other", "other", "http://192.0.2.9:8553"}, {"srv-1", "office", first.peer.url()}});
        // The host field takes a whole URL, whose port is kept because the port field names none.
        QVERIFY(QCoro::waitFor(m->addManualServerAsync(second.peer.url(), "", "")));
        QCOMPARE(m->known().at(1), (api::KnownServer{"srv-1", "renamed", second.peer.url()}));
        // The first add has started a connection; letting it end keeps it apart from the second
        // add.
        QVERIFY(idle());
        second.setDiscovery("again", false, "srv-1");
        // The slash is removed before the address is asked and saved, so the entry below has none.
        // The daemon answers "office", yet the name stays "renamed", because this route saves
        // without renaming.
        QCoro::waitFor(m->addServer(first.peer.url() + "/", ""));
        QCOMPARE(m->known().at(1), (api::KnownServer{"srv-1", "renamed", first.peer.url()}));
        QCOMPARE(m->known().size(), 2);
        QCOMPARE(keychain.items.value("srv-1"), QString("kept"));
    }

    // A daemon that gives no id is saved under its address.
    void noIDSavesUnderTheAddress() {
        // With no id in the answer, saveReached() uses the address in its place, so the entry's
        // first and last fields are equal and the selection holds an address.
        ScriptedDaemon d("bare");
        QCoro::waitFor(m->addServer(d.peer.url(), ""));
        QCOMPARE(m->known(), (QList<api::KnownServer>{{d.peer.url(), "bare", d.peer.url()}}));
        QCOMPARE(m->selectedID(), std::optional<QString>(d.peer.url()));
    }

    // Failures say why in the banner; nothing is saved and the selection
    // stays.
    void addFailures_data() {
        // "typed" picks the method under test, addManualServerAsync() or addServer(), since each
        // has its own banner text; "reason" is what the banner must end with.
        QTest::addColumn<bool>("typed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("reason");
        QTest::newRow("typed, forbidden host") << true << 403 << QByteArray("forbidden host")
                                               << "Unable to connect to Wardlet service at "
                                               << "forbidden host";
        QTest::newRow("typed, no discovery record")
            << true << 200 << QByteArray("[]") << "Unable to connect to Wardlet service at "
            << "";
        QTest::newRow("found, server error")
            << false << 500 << QByteArray("boom") << "No Wardlet server at "
            << "boom";
    }
    void addFailures() {
        QFETCH(bool, typed);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, prefix);
        QFETCH(QString, reason);
        ScriptedDaemon d("office", false, "srv-1");
        // Replaces the daemon's normal discovery answer with the row's status and body. Everything
        // else about the server would allow the add.
        d.answers["GET /api/discovery"] = {.status = status, .body = body};
        // A saved and selected server gives the failure something to disturb: the list must keep
        // its single entry and "a" must stay selected.
        m->setKnown({{"a", "a", "http://192.0.2.1:8553"}});
        m->setSelectedID("a");
        if (typed)
            QVERIFY(!QCoro::waitFor(m->addManualServerAsync(d.peer.url(), "", "tok")));
        else
            QCoro::waitFor(m->addServer(d.peer.url(), "tok"));
        // The banner is put together as the prefix, the address that was asked, a colon and the
        // reason.
        QVERIFY(m->banner()->startsWith(prefix + d.peer.url() + ": "));
        QVERIFY2(m->banner()->endsWith(reason), qPrintable(*m->banner()));
        QCOMPARE(m->known().size(), 1);
        QCOMPARE(m->selectedID(), std::optional<QString>("a"));
        // A token was passed in, but it is stored only after discovery has succeeded, as its key
        // is the id learned there.
        QVERIFY(keychain.items.isEmpty());
        // Seeding the list with setKnown() does not write it to the settings, so a stored list
        // here could come only from the failed add.
        QVERIFY(!settings->contains(kServersKey));
    }

    // A refused port sends nothing.
    void refusedPortSendsNothing() {
        ScriptedDaemon d("office", false, "srv-1");
        // The URL carries the daemon's working port, but 70000 in the port field replaces it, and
        // the refusal comes before discovery is asked.
        QVERIFY(!QCoro::waitFor(m->addManualServerAsync(d.peer.url(), "70000", "")));
        QCOMPARE(m->banner(), std::optional<QString>("The port must be a number from 1 to 65535"));
        QVERIFY(d.peer.requests().isEmpty());
        QVERIFY(m->known().isEmpty());
    }

    // A found server at a saved address is selected without a request;
    // another is added.
    void useDiscoveredServer() {
        // One server is already in the list and one is new. The match is made on the address
        // alone, so the saved one needs no discovery to learn its id.
        ScriptedDaemon saved("office", false, "srv-1"), fresh("lab", false, "srv-2");
        m->setKnown({{"srv-1", "office", saved.peer.url()}});
        // The selection for a known address is made within the call, so it can be compared at
        // once.
        m->useDiscoveredServer({"office", saved.peer.url()});
        QCOMPARE(m->selectedID(), std::optional<QString>("srv-1"));
        QVERIFY(idle());
        QCOMPARE(saved.targets().count("GET /api/discovery"),
                 1);  // the connection's, not a second ask
        m->useDiscoveredServer({"lab", fresh.peer.url()});
        // For a new address the add runs on after the call returns, and the selection changes only
        // when the daemon has answered and the entry is saved.
        QVERIFY(settle([&] { return m->selectedID() == std::optional<QString>("srv-2"); }));
        QCOMPARE(m->known().last(), (api::KnownServer{"srv-2", "lab", fresh.peer.url()}));
    }

    // Forgetting removes the entry and its token; the selected server (the
    // first left, when the forgotten one was selected) is connected again.
    void forget_data() {
        QTest::addColumn<QString>("forgotten");
        QTest::addColumn<QString>("selectedAfter");
        // "a" is the selected server in both rows, so forgetting "b" leaves the selection alone
        // and forgetting "a" passes it to "b".
        QTest::newRow("not selected") << "b"
                                      << "a";
        QTest::newRow("selected") << "a"
                                  << "b";
    }
    void forget() {
        QFETCH(QString, forgotten);
        QFETCH(QString, selectedAfter);
        ScriptedDaemon a("alpha", false, "a"), b("beta", false, "b");
        keychain.items.insert(forgotten, "secret");
        m->setKnown({{"a", "alpha", a.peer.url()}, {"b", "beta", b.peer.url()}});
        m->setSelectedID("a");
        // A ready link and one rule are set so that their reset can be seen when the selected
        // server is forgotten.
        m->setLink(Link{Link::Kind::ready});
        m->setRules({{1, "x.example", "deny", true}});
        m->forget(forgotten);
        QCOMPARE(m->known().size(), 1);
        QCOMPARE(m->known().first().id, selectedAfter);
        // forget() persists before it returns, so the settings already match the model here.
        QCOMPARE(saved(), m->known());
        QCOMPARE(m->selectedID(), std::optional<QString>(selectedAfter));
        // Checked at once, before the event loop runs: the next connection starts from a zero
        // timer and may then change the link and rules. When another server is forgotten, forget()
        // itself leaves both alone.
        if (forgotten == "a") {
            QCOMPARE(m->link(), Link{});
            QVERIFY(m->rules().isEmpty());
        }
        const ScriptedDaemon& selected = selectedAfter == "a" ? a : b;
        // In both rows the server selected at the end is connected, also when the selection did
        // not change.
        QVERIFY(settle([&] { return selected.targets().count("GET /api/discovery") == 1; }));
        // The removal of the token is started but not awaited by forget(), so it may finish later.
        QVERIFY(settle([&] { return !keychain.items.contains(forgotten); }));
    }

    // With no server left there is nothing to select, and forget() starts no connection.
    void forgetTheOnlyServer() {
        ScriptedDaemon a("alpha", false, "a");
        m->setKnown({{"a", "alpha", a.peer.url()}});
        m->setSelectedID("a");
        m->forget("a");
        QVERIFY(m->known().isEmpty());
        QCOMPARE(m->selectedID(), std::nullopt);
        QVERIFY(!settings->contains(kSelectedKey));
        // Real time, not the fake clock: a connection started by mistake gets the chance to reach
        // the daemon before its requests are counted.
        QTest::qWait(50);
        QVERIFY(a.peer.requests().isEmpty());
        QVERIFY(!m->busy());
    }

    // Forgetting the server being connected: that run writes nothing once
    // its answer comes, and the next server is connected by it.
    void forgetDuringConnect() {
        ScriptedDaemon a("alpha", false, "a"), b("beta", false, "b");
        m->setKnown({{"a", "alpha", a.peer.url()}, {"b", "beta", b.peer.url()}});
        m->setSelectedID("a");
        // A QCoro task runs at once up to its first suspension, so the model is busy before
        // anything is awaited.
        auto running = m->connect();
        QVERIFY(m->busy());
        // This raises the generation while the request to "a" is under way, which is how the
        // running connection learns that its answer is out of date.
        m->forget("a");
        QCoro::waitFor(std::move(running));
        QVERIFY(idle());
        QCOMPARE(m->info()->name, QString("beta"));
        QCOMPARE(m->known().size(), 1);
        // One request only: the running connection and the timer set by forget() both lead to "b",
        // and together they must not connect it twice.
        QCOMPARE(b.targets().count("GET /api/discovery"), 1);
    }

    // A model made for view tests records the list's actions and sends nothing.
    void recordedForViews() {
        ActionLog log;
        // Replaces the model made by init(). With recordActions set, each action below logs its
        // name and arguments and returns before it changes anything.
        m = std::make_unique<AppModel>(AppModel::Deps{.settings = *settings,
                                                      .clock = clock,
                                                      .http = http,
                                                      .keychain = keychain,
                                                      .recordActions = &log,
                                                      .discovery = &discovery});
        ScriptedDaemon d("office", false, "srv-1");
        m->setKnown({{"srv-1", "office", d.peer.url()}});
        m->scanNetwork();
        m->useDiscoveredServer({"office", d.peer.url()});
        QCoro::waitFor(m->addServer(d.peer.url(), "t"));
        // False here means only that nothing was added; no request was tried.
        QVERIFY(!QCoro::waitFor(m->addManualServerAsync("127.0.0.1", "1", "")));
        m->forget("srv-1");
        // The entries stand in call order. A found server is logged as its name and address, and
        // the typed add under the name without "Async".
        QCOMPARE(log, (ActionLog{{"scanNetwork", {}},
                                 {"useDiscoveredServer", {"office", d.peer.url()}},
                                 {"addServer", {d.peer.url(), "t"}},
                                 {"addManualServer", {"127.0.0.1", "1", ""}},
                                 {"forget", {"srv-1"}}}));
        QCOMPARE(m->known().size(), 1);
        QVERIFY(!m->isScanning());
        QVERIFY(discovery.calls.isEmpty());
        // Gives a stray request time to arrive before the daemon is found to have had none.
        QTest::qWait(20);
        QVERIFY(d.peer.requests().isEmpty());
    }

    // A scan browses again and shows as running for the local probe plus 2 s.
    void scanLastsForTheProbeAndTwoSeconds() {
        m->scanNetwork();
        QVERIFY(m->isScanning());
        QCOMPARE(discovery.calls, QStringList{"restart"});
        // The probe has started within scanNetwork() itself, because the scan's task runs at once
        // until it first has to wait.
        QCOMPARE(local->probes, 1);
        // The probe takes 1000 ms and the linger 2000 ms, so the scan ends at 3000. The second
        // sleep is begun only when the first is over, so time moves in small steps with the event
        // loop run after each.
        for (auto t = 0ms; t < 2999ms; ++t) {
            clock.advance(1ms);
            QCoreApplication::processEvents();
        }
        // 2999 ms have passed; the next one ends the scan.
        QVERIFY(m->isScanning());
        clock.advance(1ms);
        QCoreApplication::processEvents();
        QVERIFY(!m->isScanning());
    }
};

}  // namespace wardlet::app::model

// The macro supplies main() and the application object whose event loop the timers and queued
// calls need. The moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(wardlet::app::model::ServersTest)
#include "servers_test.moc"
