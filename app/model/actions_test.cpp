// The protection and routing actions against scripted daemons and a
// scripted relay on loopback: the exact request of each, what lands in
// `banner`, and what is read back afterwards.
#include <qcoro/qcorotask.h>

#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "model/app_model.hpp"
#include "model/testing/idle_local_steps.hpp"
#include "model/testing/model_test_support.hpp"
#include "model/testing/scripted_daemon.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"

namespace wardlet::app::model {

using namespace std::chrono_literals;

namespace {

// A request as "METHOD target" with its body parsed (null when it had none).
struct Sent {
    QByteArray line;
    base::Json body;
};

// A body that does not parse becomes the string "?", so a comparison fails with a readable
// difference. An empty body stays null and dumps as "null", which is how the rows without a body
// compare.
Sent sentBy(const api::PeerRequest& r) {
    base::Json body;
    if (!r.body.isEmpty()) body = base::parseJson(r.body.toStdString()).value_or(base::Json("?"));
    return {r.method + ' ' + r.target, body};
}

// A body as compact text with sorted keys (null when none), for QCOMPARE.
QString dumped(const base::Json& body) { return QString::fromStdString(body.dump()); }
// Table text goes through the same parse and dump as the request that was sent, so spacing and key
// order do not matter. A row's text has to be valid JSON once j() has converted it, because the
// parse result is dereferenced directly.
QString dumped(const QByteArray& text) {
    return dumped(text.isEmpty() ? base::Json()
                                 : *base::parseJson(j(text.constData()).toStdString()));
}

// What a view test's table names: the action to take.
enum class Act { blockingOn, blockingOff, blockingOffUntilOn, pauseChangedAfter, pause600,
                 addRule, removeRule42, flush };

// The relay's control API: its two files in the data directory point here.
struct ScriptedRelay {
    // Read by the peer's handler on each request, so it is declared first and outlives the peer.
    // Answers can be changed while the peer runs.
    QMap<QByteArray, api::PeerAnswer> answers;
    // The handler captures `this`, so a relay must stay where it was created. A request without a
    // scripted answer gets 404.
    api::FakeHttpPeer peer{[this](const api::PeerRequest& r) {
        return answers.value(r.method + ' ' + r.target, api::PeerAnswer{.status = 404});
    }};

    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on return. The token is written with a newline, while the tests expect "Bearer
    // relay-secret" without it.
    void announce(const QString& dir) const {
        std::ofstream((dir + "/relay.token").toStdString()) << "relay-secret\n";
        std::ofstream((dir + "/relay.info").toStdString())
            << "{\"control\":\"127.0.0.1:" << peer.port() << "\"}";
    }
};

// The local steps the actions call, recorded; a test may give
// refreshLocalNet what the daemon's answer would change.
class ActionSteps final : public IdleLocalSteps {
  public:
    // The token is recorded because it tells which client was used: readsBack() counts the reads
    // made with "local-token", and "-" marks a client without one. The hook runs after the call is
    // recorded but before the caller resumes, so the caller already sees the state the hook sets.
    QCoro::Task<> refreshLocalNet(api::ServerClient client) override {
        calls << "refreshLocalNet " + client.token.value_or("-");
        if (onRefreshLocalNet) onRefreshLocalNet();
        co_return;
    }
    // Like the other two steps it finishes without suspending, so the caller carries on at once.
    QCoro::Task<> syncHelperTarget() override {
        calls << "syncHelperTarget";
        co_return;
    }
    QCoro::Task<> refreshHelper() override {
        calls << "refreshHelper";
        co_return;
    }

    // Kept in call order; comparing the whole list therefore checks the order and the absence of
    // further steps.
    QStringList calls;
    std::function<void()> onRefreshLocalNet;
};

}  // namespace

// The tests keep their models as locals, declared after the scripted daemons, so that a model is
// destroyed before the peers it talks to. The members here outlive both.
class ActionsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    platform::FakeClock clock;
    // Takes `clock` by construction, so request deadlines run on the fake clock and pass only when
    // a test advances it.
    api::Http http{clock};
    platform::FakeKeychain keychain;
    std::unique_ptr<QSettings> settings;
    // Replaced by init(), so every test starts with no recorded calls. A model gets the bare
    // pointer and must not outlive it.
    std::unique_ptr<ActionSteps> local;

    // The dependencies are given by position, so their order has to follow AppModel::Deps. The
    // fixed locale and time zone keep texts the same on every machine.
    std::unique_ptr<AppModel> model() {
        return std::make_unique<AppModel>(AppModel::Deps{*settings,
                                                         clock,
                                                         http,
                                                         keychain,
                                                         {QLocale::c(), QTimeZone::utc()},
                                                         nullptr,
                                                         local.get()});
    }

    // A selected, connected server with an earlier message in `banner`.
    std::unique_ptr<AppModel> connectedTo(ScriptedDaemon& d) {
        // The connection is waited for, so its requests and reads are over before a test takes its
        // counts. `banner` is set last: a test can then tell a message that was cleared from one
        // that was left alone.
        auto m = model();
        m->setKnown({known("s1", d)});
        m->setSelectedID("s1");
        QCoro::waitFor(m->connect());
        m->setBanner(QStringLiteral("earlier"));
        return m;
    }

    // How often the local server's network state was read: the last step of
    // a pull, so an action has finished once it grows.
    qsizetype readsBack() const { return local->calls.count("refreshLocalNet local-token"); }

    // Only calls the methods. They return before anything is sent, so the caller has to wait for
    // the effect.
    static void take(AppModel& m, Act act) {
        switch (act) {
            // The 600 is there to be ignored: the request must carry 0 seconds, and pauseSeconds
            // must still be 600 afterwards.
            case Act::blockingOn:
                m.setPauseSeconds(600);
                m.setBlocking(true);
                break;
            case Act::blockingOff:
                m.setBlocking(false);
                break;
            case Act::blockingOffUntilOn:
                m.setPauseSeconds(0);
                m.setBlocking(false);
                break;
            // The order matters: the length is changed while the request is still unsent, and the
            // request must carry the 300 that held at the time of the call, not 900.
            case Act::pauseChangedAfter:
                m.setBlocking(false);
                m.setPauseSeconds(900);
                break;
            case Act::pause600:
                m.pause(600);
                break;
            // The spaces and capitals are deliberate, to show that the text reaches the daemon as
            // typed.
            case Act::addRule:
                m.addRule(" Ads.Example ", "allow");
                break;
            case Act::removeRule42:
                m.removeRule(42);
                break;
            case Act::flush:
                m.flushCache();
                break;
        }
    }

  private slots:
    // Runs before each test and each row, on the same directory. Relay files left by an earlier
    // row would name a peer that is gone and would spoil the "not announced" row; a kept keychain
    // token would take the place of "local-token".
    void init() {
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        settings->clear();
        useLocalTokenFile(*settings, dir);
        QFile::remove(dir.filePath("relay.token"));
        QFile::remove(dir.filePath("relay.info"));
        keychain.items.clear();
        local = std::make_unique<ActionSteps>();
    }

    // Each action's one request, then (except the flush) the pull; success
    // clears `banner` (the flush leaves it).
    void protectionRequests_data() {
        QTest::addColumn<Act>("act");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("pauseSeconds");  // afterwards
        QTest::newRow("on: seconds 0 whatever pauseSeconds holds")
            << Act::blockingOn << QByteArray("PUT /api/blocking")
            << QByteArray("{'enabled':true,'seconds':0,'self':true}") << 600;
        // No row sets 300: it is what a model starts with on cleared settings.
        QTest::newRow("off: pauseSeconds")
            << Act::blockingOff << QByteArray("PUT /api/blocking")
            << QByteArray("{'enabled':false,'seconds':300,'self':true}") << 300;
        QTest::newRow("off until turned on")
            << Act::blockingOffUntilOn << QByteArray("PUT /api/blocking")
            << QByteArray("{'enabled':false,'seconds':0,'self':true}") << 0;
        QTest::newRow("pauseSeconds changed after the call")
            << Act::pauseChangedAfter << QByteArray("PUT /api/blocking")
            << QByteArray("{'enabled':false,'seconds':300,'self':true}") << 900;
        // The length goes into the request alone, so a later plain switch-off would still use 300.
        QTest::newRow("pause 600 leaves pauseSeconds")
            << Act::pause600 << QByteArray("PUT /api/blocking")
            << QByteArray("{'enabled':false,'seconds':600,'self':true}") << 300;
        QTest::newRow("rule sent unchanged")
            << Act::addRule << QByteArray("POST /api/rules")
            << QByteArray("{'domain':' Ads.Example ','kind':'allow','scope':'self'}") << 300;
        QTest::newRow("remove rule 42")
            << Act::removeRule42 << QByteArray("DELETE /api/rules/42") << QByteArray() << 300;
        QTest::newRow("flush") << Act::flush << QByteArray("POST /api/cache/flush") << QByteArray()
                               << 300;
    }
    void protectionRequests() {
        QFETCH(Act, act);
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, body);
        QFETCH(int, pauseSeconds);
        ScriptedDaemon d("office");
        d.answers[line] = {.status = 200, .body = "{}"};
        auto m = connectedTo(d);
        // Both counts are taken after connecting. If connecting took 5 requests, `before` is 5 and
        // requests()[5] is the action's own.
        const auto before = d.peer.requests().size();
        const auto reads = readsBack();
        take(*m, act);
        QCOMPARE(d.peer.requests().size(), before);  // returned before sending
        // A flush is not followed by a pull, so it needs another sign that it has finished.
        const bool pulls = act != Act::flush;
        // The pull's last step, or the flush's notice.
        QVERIFY(settle([&] { return pulls ? readsBack() > reads : m->flushNotice().has_value(); }));
        const Sent sent = sentBy(d.peer.requests()[before]);
        QCOMPARE(sent.line, line);
        QCOMPARE(dumped(sent.body), dumped(body));
        // The daemon is on loopback and the keychain is empty, so the token comes from this
        // machine's token file.
        QCOMPARE(d.peer.requests()[before].headers.value("authorization"),
                 QByteArray("Bearer local-token"));
        QCOMPARE(m->pauseSeconds(), pauseSeconds);
        if (pulls) {
            // value() gives an empty text when there is no such request, so a missing pull shows
            // up as a mismatch instead of an access past the end.
            QCOMPARE(d.targets().value(before + 1), QByteArray("GET /api/blocking?self=1"));
            QCOMPARE(m->banner(), std::nullopt);
        } else {
            // That nothing more is sent cannot be waited for as a condition; the short pause gives
            // an unwanted pull time to arrive.
            QTest::qWait(50);
            QCOMPARE(d.peer.requests().size(), before + 1);
            QCOMPARE(m->banner(), std::optional<QString>("earlier"));
        }
    }

    // A refusal's text (or "HTTP <status>") becomes `banner`; a failed
    // action still pulls, a failed flush neither pulls nor shows its notice.
    void protectionFailures_data() {
        QTest::addColumn<Act>("act");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("banner");
        // The daemon's text ends in a newline, which must not reach `banner`.
        QTest::newRow("rule refused") << Act::addRule << 400 << QByteArray("invalid rule\n")
                                      << "invalid rule";
        // Without a text from the daemon the status is all there is to show.
        QTest::newRow("no text") << Act::blockingOff << 500 << QByteArray() << "HTTP 500";
        QTest::newRow("flush with a client token")
            << Act::flush << 403 << QByteArray("admin token required\n") << "admin token required";
    }
    void protectionFailures() {
        QFETCH(Act, act);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, banner);
        ScriptedDaemon d("office");
        // All three requests get the same refusal, so a row needs to name only the action and the
        // answer.
        d.answers["POST /api/rules"] = d.answers["PUT /api/blocking"] =
            d.answers["POST /api/cache/flush"] = {.status = status, .body = answer};
        auto m = connectedTo(d);
        const auto before = d.peer.requests().size();
        const auto reads = readsBack();
        take(*m, act);
        QVERIFY(settle([&] { return m->banner() == banner; }));
        if (act == Act::flush) {
            QTest::qWait(50);
            QCOMPARE(d.peer.requests().size(), before + 1);
            QCOMPARE(m->flushNotice(), std::nullopt);
        } else {
            QVERIFY(settle([&] { return readsBack() > reads; }));
            // mid(before) leaves out the requests made while connecting, which could otherwise
            // satisfy the check.
            QVERIFY(d.targets().mid(before).contains("GET /api/rules"));
        }
    }

    // Two flushes a second apart: the first timer finds the same text and
    // clears it 2.5 s after the first flush.
    void flushNotice() {
        ScriptedDaemon d("office");
        d.answers["POST /api/cache/flush"] = {.body = "{}"};
        auto m = connectedTo(d);
        // Whatever waits the connection leaves behind are the base line; the test counts only what
        // comes on top.
        const std::size_t idle = clock.pendingCount();
        m->flushCache();
        QVERIFY(settle([&] { return m->flushNotice().has_value(); }));
        QCOMPARE(m->flushNoticeText(), QString("Cache flushed"));
        // One more than idle: the request's deadline is gone and the notice's wait has begun.
        // Advancing earlier would shift the moment the notice ends.
        QVERIFY(settle([&] { return clock.pendingCount() == idle + 1; }));
        clock.advance(1s);
        // The request's deadline, then the notice's wait once it is answered.
        const std::size_t made = clock.madeCount();
        m->flushCache();
        // The notice is already showing from the first flush, so its text cannot tell when the
        // second is answered. The number of waits made can.
        QVERIFY(settle([&] { return clock.madeCount() == made + 2; }));
        // Two are left, the waits of both notices; the second request's deadline no longer counts.
        QCOMPARE(clock.pendingCount(), idle + 2);
        // 1000 ms + 1499 ms = 2499 ms after the first flush, one short of its 2.5 s.
        clock.advance(1499ms);
        QCoreApplication::processEvents();
        QCOMPARE(m->flushNoticeText(), QString("Cache flushed"));
        clock.advance(1ms);
        QVERIFY(settle([&] { return !m->flushNotice(); }));
        // Now 3.5 s after the first flush and 2.5 s after the second, so the second timer fires
        // too. It finds no notice and has to leave things that way.
        clock.advance(1s);
        QCoreApplication::processEvents();
        QCOMPARE(m->flushNotice(), std::nullopt);
        QCOMPARE(m->banner(), std::optional<QString>("earlier"));
    }

    // setDNS's three roads: the exact request, where it goes, and what is
    // read back. The remote server (TEST-NET) is never asked anything.
    void roads_data() {
        // A row picks the road with two switches: whether the local server is selected, and
        // whether the model holds a network state for this machine.
        QTest::addColumn<bool>("localSelected");
        QTest::addColumn<bool>("localNet");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("to");  // "daemon" or "relay"
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("steps");
        const QStringList readBack{"refreshLocalNet local-token"};
        QTest::newRow("local, on") << true << true << true << "daemon"
                                   << QByteArray("POST /api/network")
                                   << QByteArray("{'pf':true,'sysdns':false,'remote_dns':''}")
                                   << readBack;
        // The selected server is local, so the request goes to its daemon even though no network
        // state has been read yet.
        QTest::newRow("local without its state, off")
            << true << false << false << "daemon" << QByteArray("POST /api/network")
            << QByteArray("{'pf':false,'sysdns':false,'remote_dns':''}") << readBack;
        QTest::newRow("remote, local daemon, on")
            << false << true << true << "daemon" << QByteArray("POST /api/network")
            << QByteArray("{'pf':true,'sysdns':false,'remote_dns':'192.0.2.10:5353'}") << readBack;
        // Switching off also empties the forwarding address, although the remote server stays
        // selected.
        QTest::newRow("remote, local daemon, off")
            << false << true << false << "daemon" << QByteArray("POST /api/network")
            << QByteArray("{'pf':false,'sysdns':false,'remote_dns':''}") << readBack;
        // The local daemon is still saved here, but without a network state it is passed over for
        // the relay. The relay's request carries no address; the list expects the target to be
        // synced before the helper is refreshed.
        QTest::newRow("remote, no local daemon, on")
            << false << false << true << "relay" << QByteArray("POST /relay/enable")
            << QByteArray("{'mode':'pf','takeover':false}")
            << QStringList{"syncHelperTarget", "refreshHelper"};
        // Switching off sends no body and does not sync the target.
        QTest::newRow("remote, no local daemon, off")
            << false << false << false << "relay" << QByteArray("POST /relay/disable")
            << QByteArray() << QStringList{"refreshHelper"};
    }
    void roads() {
        QFETCH(bool, localSelected);
        QFETCH(bool, localNet);
        QFETCH(bool, on);
        QFETCH(QString, to);
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, steps);
        ScriptedDaemon daemon("this machine");
        daemon.answers["POST /api/network"] = {.body = "{}"};
        ScriptedRelay relay;
        relay.answers["POST /relay/enable"] = relay.answers["POST /relay/disable"] = {.body = "{}"};
        // The announcement contains the peer's port, so the relay has to be listening already. It
        // is written in every row, so the choice of road does not rest on missing files.
        relay.announce(dir.path());
        auto m = model();
        m->setKnown({{"remote", "Office", "http://192.0.2.10:8553"}, known("local", daemon)});
        m->setSelectedID(localSelected ? "local" : "remote");
        m->setInfo(api::DiscoveryInfo{.name = "Office", .dns_port = 5353});
        // Only its presence matters for the road; pf is left off.
        if (localNet) m->setLocalNet(api::NetStatus{.pf_port = 5300});
        m->setDnsMethod("pf");
        m->setBanner(QStringLiteral("earlier"));

        m->setDNS(on);
        auto& peer = to == "daemon" ? daemon.peer : relay.peer;
        // Both conditions are needed, as the request arrives before the steps that follow it. An
        // extra or misplaced step keeps the lists unequal and fails the wait.
        QVERIFY(settle([&] { return peer.requests().size() == 1 && local->calls == steps; }));
        const Sent sent = sentBy(peer.requests()[0]);
        QCOMPARE(sent.line, line);
        QCOMPARE(dumped(sent.body), dumped(body));
        const auto& headers = peer.requests()[0].headers;
        // The relay is called with the token from its own file and without the client header that
        // belongs to the daemons' API.
        if (to == "relay") {
            QCOMPARE(headers.value("authorization"), QByteArray("Bearer relay-secret"));
            QVERIFY(!headers.contains("x-wardlet-client"));
            QCOMPARE(daemon.peer.requests().size(), 0);
        } else {
            QCOMPARE(headers.value("authorization"), QByteArray("Bearer local-token"));
            QCOMPARE(relay.peer.requests().size(), 0);
        }
        QCOMPARE(m->banner(), std::nullopt);
    }

    // After forwarding is switched on, a daemon that turned pf on but does
    // not forward is too old; one that forwards leaves `banner` as it was.
    void updateCheck_data() {
        QTest::addColumn<QString>("remoteDNS");
        QTest::addColumn<QString>("banner");  // null: none
        // The daemon reports pf as active but no forwarding address, so DNS would not reach the
        // selected server.
        QTest::newRow("does not forward")
            << "" << "Local Wardlet daemon needs to be updated to forward DNS to Office. "
                     "Reinstall the macOS Wardlet package.";
        QTest::newRow("forwards") << "192.0.2.10:53" << QString();
    }
    void updateCheck() {
        QFETCH(QString, remoteDNS);
        QFETCH(QString, banner);
        ScriptedDaemon daemon("this machine");
        daemon.answers["POST /api/network"] = {.body = "{}"};
        auto m = model();
        m->setKnown({{"remote", "Office", "http://192.0.2.10:8553"}, known("local", daemon)});
        m->setSelectedID("remote");
        // An existing state sends setDNS() to the local daemon, and gives the wait below something
        // to dereference.
        m->setLocalNet(api::NetStatus{.pf = false});
        // Stands in for reading the daemon's state after the change. The lambda holds `m` by
        // reference, so it may only run while this test does; init() later drops it together with
        // the steps object.
        local->onRefreshLocalNet = [&] {
            m->setLocalNet(api::NetStatus{
                .pf = true, .pf_active = true, .pf_port = 5300, .remote_dns = remoteDNS});
        };
        m->setDNS(true);
        QVERIFY(settle([&] { return m->localNet()->pf_active; }));
        // The wait above ends as soon as the hook has set the state, possibly before the model has
        // judged it. In the row that expects no message there is nothing to wait for, hence a
        // fixed pause.
        QTest::qWait(20);
        QCOMPARE(m->banner(), banner.isNull() ? std::nullopt : std::optional(banner));
        // pf is active in both rows, so this shows that active rules alone do not count as on for
        // a remote server: the forwarding address has to be there.
        QCOMPARE(m->dnsOn(), !remoteDNS.isEmpty());
    }

    // The local daemon refuses: its text follows the prefix and the state is
    // read again; with no loopback server saved nothing is sent or read.
    void setNetworkFailures() {
        ScriptedDaemon daemon("this machine");
        daemon.answers["POST /api/network"] = {.status = 500, .body = "pf: no permission\n"};
        auto m = model();
        m->setKnown({known("local", daemon)});
        m->setSelectedID("local");
        // The two settings left as nullopt are missing from the body altogether, which leaves
        // {"pf":true}.
        QCoro::waitFor(m->setNetworkAsync(true, std::nullopt, std::nullopt));
        QCOMPARE(m->bannerText(), QString("Could not change network settings: pf: no permission"));
        QCOMPARE(dumped(sentBy(daemon.peer.requests()[0]).body), QString(R"({"pf":true})"));
        // The state is read back after a refusal too, so the model does not go on showing what it
        // merely asked for.
        QCOMPARE(local->calls, QStringList{"refreshLocalNet local-token"});

        // Replaces the whole list, so no saved server is on this machine any more.
        m->setKnown({{"remote", "Office", "http://192.0.2.10:8553"}});
        m->setSelectedID("remote");
        m->setBanner(QStringLiteral("earlier"));
        QCoro::waitFor(m->setNetworkAsync(false, false, QString()));
        // Both totals still hold the first call's single request and single read, so the second
        // call added neither.
        QCOMPARE(daemon.peer.requests().size(), 1);
        QCOMPARE(local->calls.size(), 1);
        QCOMPARE(m->bannerText(), QString("earlier"));
    }

    // The first saved server at 127.0.0.1 or "localhost" wins; "::1" and a
    // text that is no URL are passed over. Its token: the keychain's first.
    void localDaemonClientChoice() {
        // Keychain items are keyed by the server's id, here "lh".
        keychain.items["lh"] = "kept-token";
        auto m = model();
        // The order is the test: "v6" and "bad" come first and must be skipped, the latter for the
        // space in its port, and "lh" must win over "ip" only because it is saved earlier.
        m->setKnown({{"v6", "v6", "http://[::1]:8553"},
                     {"bad", "bad", "http://127.0.0.1:85 53"},
                     {"lh", "lh", "http://localhost:8553"},
                     {"ip", "ip", "http://127.0.0.1:8553"}});
        auto client = QCoro::waitFor(m->localDaemonClient());
        QVERIFY(client);
        QCOMPARE(client->api, QString("http://localhost:8553"));
        QCOMPARE(client->token, std::optional<QString>("kept-token"));
        QCOMPARE(client->clientID, m->clientID());
        // Neither an IPv6 loopback nor a LAN address qualifies, so there is no client at all.
        m->setKnown({{"v6", "v6", "http://[::1]:8553"}, {"lan", "lan", "http://10.1.1.1:8553"}});
        QVERIFY(!QCoro::waitFor(m->localDaemonClient()));
    }

    // The relay's refusals: a 409 with a conflict record becomes pfConflict
    // (banner untouched); any other text, or none, becomes `banner`.
    void relayAnswers_data() {
        QTest::addColumn<bool>("announced");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("banner");  // null: none
        QTest::addColumn<bool>("conflict");
        const QByteArray record = j("{'conflict':true,'editable':true,'port':5300,'rules':"
                                    "[{'anchor':'com.apple/x','rule':'rdr pass proto udp from any "
                                    "to any port 53 -> 127.0.0.1 port 5353'}]}\n");
        QTest::newRow("ok") << true << 200 << QByteArray("{}") << QString() << false;
        // The status and a readable record are both needed. The next two rows have the same 409
        // without a record and are treated as ordinary refusals.
        QTest::newRow("conflict") << true << 409 << record << "earlier" << true;
        QTest::newRow("409 no record") << true << 409 << QByteArray("busy\n") << "busy" << false;
        QTest::newRow("409 empty") << true << 409 << QByteArray() << "HTTP 409" << false;
        QTest::newRow("refused") << true << 400 << QByteArray("choose a server first\n")
                                 << "choose a server first" << false;
        // The status and answer are never used: without the two files there is no address to send
        // to, and the message comes from the app itself.
        QTest::newRow("not announced") << false << 200 << QByteArray("{}")
                                       << "The helper has not announced itself" << false;
    }
    void relayAnswers() {
        QFETCH(bool, announced);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, banner);
        QFETCH(bool, conflict);
        ScriptedRelay relay;
        relay.answers["POST /relay/enable"] = {.status = status, .body = answer};
        if (announced) relay.announce(dir.path());
        auto m = model();
        m->setKnown({{"remote", "Office", "http://192.0.2.10:8553"}});
        m->setSelectedID("remote");
        m->setBanner(QStringLiteral("earlier"));
        // The second argument arrives as "takeover":true in the body. No method is set in this
        // test, so the mode is "auto".
        m->setDNS(true, true);
        // The helper is refreshed after success, refusal and a missing announcement alike, so this
        // ends the wait in every row.
        QVERIFY(settle([&] { return local->calls.contains("refreshHelper"); }));
        QCOMPARE(m->banner(), banner.isNull() ? std::nullopt : std::optional(banner));
        QCOMPARE(m->hasPfConflict(), conflict);
        if (conflict) {
            QCOMPARE(m->pfConflict()->port, 5300);
            // value(0) gives a default rule for an empty list, so a lost rule shows as a wrong
            // anchor.
            QCOMPARE(m->pfConflict()->rules.value(0).anchor, QString("com.apple/x"));
            QCOMPARE(dumped(sentBy(relay.peer.requests()[0]).body),
                     QString(R"({"mode":"auto","takeover":true})"));
            // Dropping the conflict has to empty its text as well.
            m->clearPfConflict();
            QCOMPARE(m->pfConflictText(), QString());
        }
    }

    // With no server selected every action is silent and sends nothing.
    void noServerNoRequest() {
        // The daemon is saved and the relay announced, so requests would have somewhere to go;
        // only the selection is missing.
        ScriptedDaemon d("office");
        ScriptedRelay relay;
        relay.announce(dir.path());
        auto m = model();
        m->setKnown({known("s1", d)});
        m->setBanner(QStringLiteral("earlier"));
        for (Act act : {Act::blockingOn, Act::pause600, Act::addRule, Act::removeRule42, Act::flush})
            take(*m, act);
        m->setDNS(true);
        // Nothing is expected to happen, so there is no condition to wait for, and the pause gives
        // stray requests time to arrive.
        QTest::qWait(100);
        // No server counts as local: the routing goes to the selected one, of which there is none.
        QCOMPARE(d.peer.requests().size(), 0);
        QCOMPARE(relay.peer.requests().size(), 0);
        QCOMPARE(m->banner(), std::optional<QString>("earlier"));
        // Checks only for reads with the local token; other local steps are not ruled out here.
        QVERIFY(!local->calls.contains("refreshLocalNet local-token"));
    }
};

}  // namespace wardlet::app::model

QTEST_MAIN(wardlet::app::model::ActionsTest)
#include "actions_test.moc"
