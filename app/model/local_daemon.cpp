// Detection of the daemon on this machine, its pf state and the local
// connect.

// GCC 12 at -O2 takes the result variants of the discovery and pf requests'
// coroutines, as inlined here, for maybe uninitialised: a false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "model/local_daemon.hpp"

#include <iostream>

#include "model/app_model.hpp"
#include "model/local_merge.hpp"
#include "model/local_notes.hpp"

namespace wardlet::app::model {

// The model is held by reference and must outlive this object.
LocalDaemon::LocalDaemon(Deps deps)
    : model_(deps.model),
      installedAPI_(std::move(deps.installedAPI)),
      setNetwork_(std::move(deps.setNetwork)),
      absorb_(std::move(deps.absorb)) {}

std::unique_ptr<LocalDaemon> appLocalDaemon(AppModel& model, QString installedAPI) {
    LocalDaemon::Deps deps{model, std::move(installedAPI)};
    deps.setNetwork = [&model](std::optional<bool> pf, std::optional<bool> sysdns,
                               std::optional<QString> remoteDNS) {
        return model.setNetworkAsync(pf, sysdns, std::move(remoteDNS));
    };
    deps.absorb = [&model](QList<api::FoundServer> servers, bool updateLocal) {
        return model.absorb(std::move(servers), updateLocal);
    };
    return std::make_unique<LocalDaemon>(std::move(deps));
}

QList<QString> LocalDaemon::localCandidateAPIs() const {
    return model::localCandidateAPIs(installedAPI_, model_.probePorts(), model_.known());
}

// Candidates are asked one after another, so their order decides, and a silent one delays those
// behind it until its request ends.
QCoro::Task<std::optional<LocalDaemon::Found>> LocalDaemon::firstAnswering() {
    // Named: GCC 12 ends a range-for temporary's life at the first co_await.
    const QList<QString> candidates = localCandidateAPIs();
    for (const QString& candidate : candidates) {
        // Every argument of a co_await named: GCC 12 destroys braced
        // temporaries there twice.
        const api::ServerClient anonymous{candidate, std::nullopt, model_.clientID()};
        auto info = co_await api::get<api::DiscoveryInfo>(model_.http(), anonymous,
                                                          QStringLiteral("/api/discovery"));
        // Any failure, such as a 404 or a body that is not JSON, just moves on to the next
        // candidate.
        if (info) co_return Found{candidate, *info};
    }
    co_return std::nullopt;
}

// Finds the daemon, merges it into the saved servers, reads its pf state, and only then decides
// whether to select it. A selected server elsewhere stays selected.
QCoro::Task<> LocalDaemon::detectLocal() {
    const auto found = co_await firstAnswering();
    if (!found) {
        // The network error and the helper note keep their earlier values here.
        model_.setLocalState(LocalState::notRunning);
        model_.setLocalNet(std::nullopt);
        co_return;
    }
    // Without an id the address serves as one, so the entry can still be saved and selected.
    const QString localID = found->info.id.isEmpty() ? found->api : found->info.id;

    // No await from here to the save: atomic against other main-thread work.
    auto merge =
        mergeLocal(model_.known(), model_.selectedID(), localID, found->info.name, found->api);
    if (merge.changed) {
        model_.setKnown(std::move(merge.known));
        model_.setSelectedID(std::move(merge.selectedID));
        model_.persist();
    }

    // A daemon may report the id of a saved server elsewhere. It must not be sent that server's
    // token, so the id used for the token lookup comes from localTokenAccount, not straight from
    // localID.
    const api::KnownServer local{localTokenAccount(model_.known(), localID, found->api),
                                 found->info.name, found->api};
    // Must end before pfActive is computed, which reads the state stored here. A failed read
    // stores none and so ends as needsSetup.
    co_await refreshLocalNetOf(local);
    const bool pfActive = model_.localNet() && model_.localNet()->pf_active;
    model_.setLocalState(pfActive ? LocalState::active : LocalState::needsSetup);

    // The id names a server elsewhere: selecting it would not select this
    // daemon.
    const bool selectable = !merge.claimedElsewhere;
    // The merge has already changed the selected id; selecting it again clears what was pulled
    // under the old one and reconnects.
    if (merge.moved && model_.selectedID() == localID) {
        model_.select(localID);
        co_return;
    }
    const auto selected = model_.server();
    if (selected && isLoopback(selected->api)) {
        // A loopback connection that is ready is left alone, even if another loopback daemon
        // answered detection.
        if (selectable && !model_.link().is(Link::Kind::ready) && model_.selectedID() != localID)
            model_.select(localID);
        co_return;
    }
    if (!selected) {
        if (selectable) model_.select(localID);
        co_return;
    }
    if (model_.link().is(Link::Kind::ready) && pfActive) co_await syncHelperTarget();
}

QCoro::Task<> LocalDaemon::probeLocal() {
    QList<api::FoundServer> servers;
    for (qint64 port : probedPorts(model_.probePorts(), model_.known()))
        servers.push_back(
            {QStringLiteral("this Mac"), QStringLiteral("http://127.0.0.1:%1").arg(port)});
    if (absorb_) co_await absorb_(servers, true);
}

// Both outcomes set the pf state, the error and the note together, so none of them is left over
// from an earlier read.
QCoro::Task<> LocalDaemon::refreshLocalNet(api::ServerClient client) {
    auto net = co_await api::get<api::NetStatus>(model_.http(), std::move(client), "/api/pfstatus");
    if (net) {
        model_.setLocalNet(*net);
        model_.setNetError(std::nullopt);
        model_.setHelperNote(localPFNote(*net));
        co_return;
    }
    const QString why = developerDescription(net.error());
    model_.setLocalNet(std::nullopt);
    model_.setNetError(why);
    std::cout << "pfstatus failed: " << why.toStdString() << std::endl;
    model_.setHelperNote(localPFNote(std::nullopt));
}

// The server is taken by value, so the coroutine has its own copy while it waits, whatever happens
// to the saved list. Without a readable token no pf request is sent.
QCoro::Task<> LocalDaemon::refreshLocalNetOf(api::KnownServer server) {
    auto token = co_await model_.tokens().tokenFor(server);
    if (!token) {
        model_.setLocalNet(std::nullopt);
        model_.setNetError(QString::fromStdString(token.error().message()));
        model_.setHelperNote(localPFNote(std::nullopt));
        co_return;
    }
    const api::ServerClient client{server.api, *token, model_.clientID()};
    co_await refreshLocalNet(client);
}

QCoro::Task<> LocalDaemon::refreshLocalStatus() {
    const auto local =
        model_.isLocalServer() ? model_.server() : firstLoopbackServer(model_.known());
    // With no loopback server saved, the model's pf state stays as it was.
    if (local) co_await refreshLocalNetOf(*local);
}

QCoro::Task<> LocalDaemon::connectLocal(bool pf) {
    const std::optional<bool> usePF = pf, sysdns = false;
    // An empty text still counts as a value and is passed on as a change; an absent one would
    // leave the daemon's forwarding as it is.
    const std::optional<QString> noForwarding = QString();
    if (setNetwork_) co_await setNetwork_(usePF, sysdns, noForwarding);
    // Runs after the network change so that the pf state it reads already reflects it.
    co_await detectLocal();
    // Detection keeps a selected server elsewhere, so the switch to the local one is made here,
    // and skipped when it is already selected.
    if (const auto local = firstLoopbackServer(model_.known());
        local && model_.selectedID() != local->id)
        model_.select(local->id);
    model_.setSetupDismissed(!pf);
}

}  // namespace wardlet::app::model
