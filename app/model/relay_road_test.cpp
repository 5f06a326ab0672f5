// The relay road end to end: the model routes DNS through the real
// `wardletd -relay` on a fake system root, towards a server at 127.0.0.2; a
// rule another program put in the relay's anchor is a pf conflict (409) that
// becomes the alert's record, and "Update rules" takes the rule over.
#include <qcoro/qcorotask.h>
#include <signal.h>

#include <QSettings>
#include <QTest>

#include "api/helper_client.hpp"
#include "model/app_model.hpp"
#include "model/testing/idle_local_steps.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"
#include "platform/testing/fake_mac_tools.hpp"
#include "testing/daemon_process.hpp"
#include "testing/fake_http.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/free_port.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::app::model {

using namespace std::chrono_literals;
namespace fake = wardlet::platform::fake;

namespace {

constexpr char kOtherAnchor[] = "com.local.dunmarrow";
constexpr char kOtherRule[] =
    "rdr pass on lo0 inet proto udp from any to 127.0.0.1 port = 53 -> 127.0.0.1 port 5300";

// A Wardlet server as the relay sees it: its discovery record and its DNS.
struct RemoteServer {
    wardlet::testing::FakeUpstream dns{"127.0.0.2"};
    wardlet::testing::FakeHTTPServer http{
        [this](const wardlet::testing::HTTPRequest& r) {
            if (r.target != "/api/discovery") return wardlet::testing::HTTPResponse{.status = 404};
            return wardlet::testing::HTTPResponse{
                .status = 200,
                .headers = {{"Content-Type", "application/json"}},
                .body = R"({"name":"office","dns_port":)" + std::to_string(dns.Port()) + "}"};
        },
        "127.0.0.2"};
};

// The two relay steps the road calls, done as the app does them: the relay
// pointed at the selected server, its status read back.
class RelaySteps final : public IdleLocalSteps {
  public:
    RelaySteps(api::Http& http, std::filesystem::path dataDir)
        : http_(http), relay_{std::move(dataDir)} {}
    AppModel* model = nullptr;

    QCoro::Task<> syncHelperTarget() override {
        const auto selected = model->server();
        if (!selected) co_return;
        base::Json body = base::Json::object();
        body["api"] = selected->api.toStdString();
        co_await api::request(http_, relay_, "/relay/target", "POST", std::move(body));
    }
    QCoro::Task<> refreshHelper() override {
        auto status = co_await api::request(http_, relay_, "/relay/status", "GET");
        auto helper = status ? api::decode<api::HelperStatus>(*status)
                             : api::Reply<api::HelperStatus>(std::unexpected(status.error()));
        model->setHelper(helper ? std::optional(*helper) : std::nullopt);
    }

  private:
    api::Http& http_;
    api::HelperClient relay_;
};

}  // namespace

class RelayRoadTest : public QObject {
    Q_OBJECT

    wardlet::testing::TempDir tmp, root;
    RemoteServer server;
    platform::FakeClock clock;
    platform::FakeKeychain keychain;

    std::filesystem::path data() const { return tmp.path() / "data"; }
    std::vector<std::string> nat(const char* anchor) const {
        return fake::LoadState(root.path()).anchors[anchor].nat;
    }

  private slots:
    void routesThroughTheRelayAndTakesOverAConflict() {
        fake::Install(root.path(), WARDLET_FAKE_MAC_TOOL, fake::TypicalMac());
        const std::string control = "127.0.0.1:" + std::to_string(wardlet::testing::freePort());
        wardlet::testing::DaemonProcess relay(
            WARDLETD_BINARY,
            {"-relay", "-data", data().string(), "-config", (tmp.path() / "config.json").string(),
             "-relay-control", control, "-relay-dns",
             "127.0.0.1:" + std::to_string(wardlet::testing::freePort()), "-fallback",
             "127.0.0.9:53"},
            // The probe stands in for the redirect the fake pf does not carry.
            {"WARDLET_SYSTEM_ROOT=" + root.path().string(),
             "WARDLET_RELAY_PROBE=" + server.dns.Address()});
        QVERIFY2(relay.WaitForLine("relay: control API on", 30s), relay.Log().c_str());

        api::Http http(clock);
        QSettings settings(QString::fromStdString((tmp.path() / "app.ini").string()),
                           QSettings::IniFormat);
        settings.setValue(kDataDirectoryKey, QString::fromStdString(data().string()));
        RelaySteps steps(http, data());
        AppModel m({settings, clock, http, keychain, {}, nullptr, &steps});
        steps.model = &m;
        const QString api = QString::fromStdString(server.http.URL());
        m.setKnown({{"office", "Office", api}});
        m.setSelectedID("office");
        m.setDnsMethod("pf");
        const auto enabled = [&] { return m.helper() && m.helper()->enabled; };

        m.setDNS(true);
        QVERIFY2(QTest::qWaitFor(enabled, 20000), qPrintable(m.bannerText()));
        QCOMPARE(m.helper()->api, api);
        QCOMPARE(m.helper()->mode, QString("pf"));
        QCOMPARE(m.banner(), std::nullopt);
        m.setDNS(false);
        QVERIFY2(QTest::qWaitFor([&] { return m.helper() && !enabled(); }, 20000),
                 relay.Log().c_str());

        // Another program's redirect of port 53 in the relay's anchor.
        auto state = fake::LoadState(root.path());
        state.anchors[kOtherAnchor].nat = {kOtherRule};
        fake::SaveState(root.path(), state);
        m.setBanner(QStringLiteral("earlier"));
        m.setDNS(true);
        QVERIFY2(QTest::qWaitFor([&] { return m.hasPfConflict(); }, 20000),
                 qPrintable(m.bannerText()));
        QCOMPARE(m.pfConflict()->editable, true);
        QCOMPARE(m.pfConflict()->rules,
                 (QList<api::PFRuleItem>{{kOtherAnchor, QString::fromLatin1(kOtherRule)}}));
        QCOMPARE(m.bannerText(), QString("earlier"));
        QVERIFY(m.pfConflictText().contains(
            QStringLiteral("Update them to point at this server's address and port %1?")
                .arg(m.pfConflict()->port)));
        QVERIFY(!enabled());

        // "Update rules": the rule is pointed at the server's address and port.
        m.clearPfConflict();
        m.setDNS(true, true);
        QVERIFY2(QTest::qWaitFor(enabled, 20000), qPrintable(m.bannerText()));
        QCOMPARE(m.banner(), std::nullopt);
        const auto taken = nat(kOtherAnchor);
        QCOMPARE(taken.size(), std::size_t(1));
        QVERIFY2(taken[0].ends_with("-> 127.0.0.2 port " + std::to_string(server.dns.Port())),
                 taken[0].c_str());

        m.setDNS(false);
        QVERIFY(QTest::qWaitFor([&] { return m.helper() && !enabled(); }, 20000));
        QCOMPARE(nat(kOtherAnchor), std::vector<std::string>{kOtherRule});
        relay.Signal(SIGTERM);
        QCOMPARE(relay.Wait(30s), 0);
    }
};

}  // namespace wardlet::app::model

QTEST_GUILESS_MAIN(wardlet::app::model::RelayRoadTest)
#include "relay_road_test.moc"
