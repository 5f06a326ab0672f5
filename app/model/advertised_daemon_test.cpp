// The app's own discovery against a real wardletd that announces itself
// through a private avahi-daemon bound to its own loopback interface: the
// daemon is browsed, resolved, probed and saved under its id.
#include <qcoro/qcorotask.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdlib>

#include "api/records.hpp"
#include "model/app_model.hpp"
#include "model/system_discovery.hpp"
#include "platform/clock.hpp"
#include "platform/testing/fake_keychain.hpp"
#include "store/store.hpp"
#include "testing/daemon_process.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/free_port.hpp"
#include "testing/private_avahi.hpp"
#include "testing/raw_http.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::app::model {
namespace {

using namespace std::chrono_literals;

// AppModel::start() returns before it starts the discovery when there is no startup task, so the
// test has to pass one. This one ends at once, which leaves the poll loop out of the test.
QCoro::Task<> noStartup(AppModel&) { co_return; }

// The daemon's own word on itself, once its API answers.
std::optional<api::DiscoveryInfo> askDiscovery(std::uint16_t port) {
    // The wait sits in the increment expression, so every continue below passes through it too: a
    // failed send, a bad status and an undecodable body are all tried again after 20 ms. qWait()
    // also runs the event loop, so the model's discovery goes on meanwhile. The deadline is looked
    // at between attempts only.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; QTest::qWait(20)) {
        wardlet::testing::RawHttpConn conn(port);
        if (!conn.send("GET /api/discovery HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) continue;
        auto reply = conn.read();
        if (!reply || reply->status != 200) continue;
        if (auto info = api::decode<api::DiscoveryInfo>(QByteArray::fromStdString(reply->body)))
            return *info;
    }
    return std::nullopt;
}

}  // namespace

class AdvertisedDaemonTest : public QObject {
    Q_OBJECT

    wardlet::testing::TempDir tmp;
    // Declared after tmp so that it is destroyed first, while the directory it was started in
    // still exists.
    std::unique_ptr<wardlet::testing::PrivateAvahi> avahi;

    std::filesystem::path data() const { return tmp / "data"; }

  private slots:
    void initTestCase() {
        // A skip in initTestCase() skips the tests of the whole class, so none runs without the
        // private avahi-daemon.
        if (auto why = wardlet::testing::PrivateAvahi::Unsupported()) QSKIP(why->c_str());
        // Set before the first D-Bus call: libdbus reads it once per process.
        const auto bus = tmp / "bus";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);
        auto started = wardlet::testing::PrivateAvahi::Start(tmp.path(), bus);
        // error() may be read only after a failure, hence the empty text when Start() succeeded.
        QVERIFY2(started, started ? "" : started.error().message().c_str());
        avahi = std::move(*started);
        // No list to download: nothing may leave this machine.
        auto st = store::Store::Open(data());
        QVERIFY(st);
        auto all = (*st)->Lists();
        QVERIFY(all);
        for (const auto& l : *all) QVERIFY((*st)->DeleteList(l.ID));
        // The store is closed here because the daemon is later given the same data directory.
        QVERIFY((*st)->Close());
    }

    void theAnnouncedDaemonIsFoundAndSavedUnderItsID() {
        wardlet::testing::FakeUpstream upstream;
        // Chosen before the daemon starts, since the test must know the port to ask the daemon
        // directly and to compare the saved address.
        const std::uint16_t port = wardlet::testing::freePort();
        wardlet::testing::DaemonProcess daemon(
            WARDLETD_BINARY,
            {"-data", data().string(), "-config", (tmp / "config.json").string(), "-http",
             "0.0.0.0:" + std::to_string(port), "-dns", "127.0.0.1:0", "-upstream",
             upstream.Address(), "-category-catalog-url=", "-pf=false", "-sysdns=false", "-mode",
             "server", "-advertise", "-name", "shelf box"},
            {"WARDLET_SYSTEM_ROOT=" + (tmp / "root").string(),
             "DBUS_SYSTEM_BUS_ADDRESS=" + std::string(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))});
        // Waiting for the announcement first keeps the daemon's start-up time out of the 20 s that
        // the model gets below.
        QVERIFY2(daemon.WaitForLine("advertising \"shelf box\" as _wardlet._tcp on port \\d+", 60s),
                 daemon.Log().c_str());

        const QString api = QStringLiteral("http://127.0.0.1:%1").arg(port);
        platform::SystemClock clock;
        api::Http http(clock);
        platform::FakeKeychain keychain;
        QTemporaryDir dir;
        QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
        // Declared before the model, which keeps only a pointer to the discovery and references to
        // the settings, clock and HTTP client. Locals are destroyed in reverse order, so the model
        // goes first.
        SystemDiscovery discovery(clock);
        AppModel model({.settings = settings,
                        .clock = clock,
                        .http = http,
                        .keychain = keychain,
                        .startup = noStartup,
                        .discovery = &discovery.discovery()});
        model.start();

        // The id is the daemon's own and not known beforehand, so it is read over HTTP and then
        // used to recognise the entry that the model saves.
        const std::optional<api::DiscoveryInfo> info = askDiscovery(port);
        QVERIFY(info);
        QVERIFY(!info->id.isEmpty());

        // qWaitFor() runs the event loop between checks, which lets the model's discovery and its
        // requests make progress.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return std::any_of(model.known().begin(), model.known().end(),
                                            [&](const api::KnownServer& k) { return k.id == info->id; });
                     },
                     20000),
                 daemon.Log().c_str());
        // The search cannot end at end(): the wait above has just seen this id, and no event has
        // been processed since.
        const api::KnownServer saved = *std::find_if(
            model.known().begin(), model.known().end(),
            [&](const api::KnownServer& k) { return k.id == info->id; });
        QCOMPARE(saved.api, api);
        QCOMPARE(saved.name, QStringLiteral("shelf box"));
        QCOMPARE(model.discoveredServers(),
                 (QList<api::FoundServer>{{QStringLiteral("shelf box"), api}}));
        // The settings began empty and the test never calls select(), so the model has selected
        // the daemon by itself.
        QVERIFY(model.selectedID() == info->id);
    }
};

}  // namespace wardlet::app::model

QTEST_MAIN(wardlet::app::model::AdvertisedDaemonTest)
#include "advertised_daemon_test.moc"
