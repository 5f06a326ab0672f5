// The user's changes to the saved server list: scanning again, adding a
// server found or typed, and forgetting one.
#include <QPointer>
#include <QTimer>

#include "model/app_model.hpp"
#include "model/server_address.hpp"

namespace wardlet::app::model {
namespace {

// How long a scan shows as running after the local probe.
constexpr std::chrono::milliseconds kScanLinger{2000};

}  // namespace

// Not in a coroutine: GCC 12 destroys some temporaries of a coroutine twice.
QString AppModel::saveReached(const QString& api, const api::DiscoveryInfo& info, bool rename) {
    const QString id = info.id.isEmpty() ? api : info.id;
    QList<api::KnownServer> known = s_.known;
    auto entry = std::find_if(known.begin(), known.end(),
                              [&](const api::KnownServer& k) { return k.id == id; });
    if (entry == known.end()) {
        known.append({id, info.name, api});
    } else {
        entry->api = api;
        if (rename) entry->name = info.name;
    }
    setKnown(std::move(known));
    return id;
}

void AppModel::scanNetwork() {
    if (recorded("scanNetwork", {})) return;
    setIsScanning(true);
    if (discovery_) discovery_->restart();
    (void)finishScan();
}

QCoro::Task<> AppModel::finishScan() {
    QPointer<AppModel> self(this);
    if (local_) co_await local_->probeLocal();
    if (!self) co_return;
    co_await platform::sleep(clock_, kScanLinger);
    if (!self) co_return;
    setIsScanning(false);
}

void AppModel::useDiscoveredServer(api::FoundServer found) {
    if (recorded("useDiscoveredServer", {found.name, found.api})) return;
    for (const auto& k : s_.known) {
        if (k.api == found.api) {
            select(k.id);
            return;
        }
    }
    (void)addServer(found.api, QString());
}

void AppModel::useDiscoveredServer(const QString& name, const QString& api) {
    useDiscoveredServer(api::FoundServer{name, api});
}

QCoro::Task<> AppModel::addServer(QString url, QString token) {
    QVariantList asked;  // named: see saveReached()
    asked << url << token;
    if (recorded("addServer", std::move(asked))) co_return;
    QPointer<AppModel> self(this);
    const QString api = chosenServerAddress(url);
    auto info = co_await askDiscovery(api);
    if (!self) co_return;
    if (!info) {
        setBanner(
            QStringLiteral("No Wardlet server at %1: %2").arg(api, api::describe(info.error())));
        co_return;
    }
    // The list is read after the request: it may have changed meanwhile.
    const QString id = saveReached(api, *info, /*rename=*/false);
    if (!token.isEmpty()) co_await storeToken(id, token);
    if (!self) co_return;
    setBanner(std::nullopt);
    select(id);
}

QCoro::Task<bool> AppModel::addManualServerAsync(QString host, QString port, QString token) {
    QVariantList asked;  // named: see saveReached()
    asked << host << port << token;
    if (recorded("addManualServer", std::move(asked))) co_return false;
    QPointer<AppModel> self(this);
    auto api = typedServerAddress(host, port);
    if (!api) {
        setBanner(QString::fromStdString(api.error().message()));
        co_return false;
    }
    auto info = co_await askDiscovery(*api);
    if (!self) co_return false;
    if (!info) {
        setBanner(QStringLiteral("Unable to connect to Wardlet service at %1: %2")
                      .arg(*api, api::describe(info.error())));
        co_return false;
    }
    const QString id = saveReached(*api, *info, /*rename=*/true);
    if (!token.isEmpty()) co_await storeToken(id, token);
    if (!self) co_return false;
    setBanner(std::nullopt);
    persist();
    select(id);
    co_return true;
}

void AppModel::forget(const QString& id) {
    if (recorded("forget", {id})) return;
    // Work under way for any server, this one too, writes nothing from now.
    ++generation_;
    (void)storeToken(id, std::nullopt);
    QList<api::KnownServer> rest = s_.known;
    rest.removeIf([&](const api::KnownServer& k) { return k.id == id; });
    setKnown(std::move(rest));
    if (s_.selectedID == id) {
        setSelectedID(s_.known.isEmpty() ? std::nullopt : std::optional(s_.known.first().id));
        setLink(Link{});
        setBlocking(std::nullopt);
        setRules({});
    }
    persist();
    if (s_.selectedID) QTimer::singleShot(0, this, [this] { (void)connect(); });
}

}  // namespace wardlet::app::model
