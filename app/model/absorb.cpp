// The servers found on the network and on this machine: the list the views
// show, and their merge into the saved servers.

// GCC 12 at -O2 takes the result variant of the discovery request's
// coroutine, as inlined here, for maybe uninitialised: a false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <QPointer>
#include <QSet>
#include <QTimer>

#include "model/app_model.hpp"

namespace wardlet::app::model {

QCoro::Task<api::Reply<api::DiscoveryInfo>> AppModel::askDiscovery(QString api) {
    const api::ServerClient client{api, std::nullopt, clientID_};
    co_return co_await api::get<api::DiscoveryInfo>(http_, client, QStringLiteral("/api/discovery"));
}

void AppModel::installDiscoveryCallbacks() {
    if (!discovery_) return;
    QPointer<AppModel> self(this);
    discovery_->setCallbacks(
        [self](QList<api::FoundServer> servers) {
            if (!self) return;
            self->bonjourServers_ = servers;
            self->rebuildDiscoveredServers();
            (void)self->absorb(std::move(servers), /*updateLocal=*/false);
        },
        [self](std::optional<QString> problem) {
            // Browsing that works again leaves an earlier message standing.
            if (self && problem) self->setBanner(std::move(problem));
        });
}

// A daemon seen both ways under one address is listed once, as found on the
// network.
void AppModel::rebuildDiscoveredServers() {
    QList<api::FoundServer> listed;
    QSet<QString> seen;
    for (const auto* list : {&bonjourServers_, &localServers_})
        for (const auto& found : *list)
            if (!seen.contains(found.api)) {
                seen.insert(found.api);
                listed.append(found);
            }
    setDiscoveredServers(std::move(listed));
}

QCoro::Task<> AppModel::absorb(QList<api::FoundServer> servers, bool updateLocal) {
    QPointer<AppModel> self(this);
    QList<api::FoundServer> answered;
    for (const auto& found : servers) {
        auto info = co_await askDiscovery(found.api);
        if (!self) co_return;
        if (!info) continue;
        if (updateLocal) {
            api::FoundServer local = found;
            if (!info->name.isEmpty()) local.name = info->name;
            answered.append(local);
        }
        absorbOne(found, *info);
    }
    if (!updateLocal) co_return;
    localServers_ = std::move(answered);
    rebuildDiscoveredServers();
}

// Not in a coroutine, like saveReached().
void AppModel::absorbOne(const api::FoundServer& found, const api::DiscoveryInfo& info) {
    const QString key = info.id.isEmpty() ? found.api : info.id;
    QList<api::KnownServer> known = s_.known;
    auto entry = std::find_if(known.begin(), known.end(),
                              [&](const api::KnownServer& k) { return k.id == key; });
    bool moved = false;
    if (entry == known.end()) {
        known.append({key, info.name, found.api});
    } else if (entry->api != found.api && isLoopback(entry->api) && isLoopback(found.api)) {
        // Any host may announce a saved server's id; only this machine's
        // daemon may move between this machine's addresses. Elsewhere the
        // daemon is just listed, and the user's choice moves the entry.
        entry->api = found.api;
        moved = true;
    }
    setKnown(std::move(known));
    persist();

    if (!s_.selectedID)
        select(key);
    else if (moved && *s_.selectedID == key)
        QTimer::singleShot(0, this, [this] { (void)connect(); });
}

}  // namespace wardlet::app::model
