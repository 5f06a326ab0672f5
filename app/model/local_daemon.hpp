#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "api/records.hpp"
#include "api/server_client.hpp"
#include "model/local_candidates.hpp"
#include "model/local_steps.hpp"

namespace wardlet::app::model {

class AppModel;

// The daemon and the relay on this machine, for one model: finds the daemon
// on its loopback addresses and saves it, reads its pf state into the model,
// connects the app to it, and keeps the daemon's forwarding and the relay
// pointed at the selected server. Every client made here for a loopback
// address carries this machine's token for it (the keychain's, else the
// daemon's own token file).
class LocalDaemon final : public LocalSteps {
  public:
    // Changes the local daemon's network settings (absent: left as they
    // are) and reads its pf state again; reports its own failure.
    using SetNetwork = std::function<QCoro::Task<>(
        std::optional<bool> pf, std::optional<bool> sysdns, std::optional<QString> remoteDNS)>;
    // Merges the servers that answer their discovery request into the saved
    // ones; updateLocal: they are this machine's.
    using Absorb = std::function<QCoro::Task<>(QList<api::FoundServer> servers, bool updateLocal)>;

    struct Deps {
        AppModel& model;
        // Asked first by detection.
        QString installedAPI = QString::fromLatin1(kInstalledDaemonAPI);
        // Unset: nothing is changed on the daemon.
        SetNetwork setNetwork = {};
        // Unset: the loopback probe saves nothing.
        Absorb absorb = {};
    };

    explicit LocalDaemon(Deps deps);

    QCoro::Task<> detectLocal() override;
    QCoro::Task<> probeLocal() override;
    QCoro::Task<> refreshHelper() override;
    QCoro::Task<> syncHelperTarget() override;
    QCoro::Task<> refreshLocalNet(api::ServerClient client) override;
    QCoro::Task<> refreshLocalStatus() override;
    QCoro::Task<> connectLocal(bool pf) override;

    // The loopback addresses detection asks, in order.
    QList<QString> localCandidateAPIs() const;

  private:
    struct Found {
        QString api;
        api::DiscoveryInfo info;
    };
    // The first candidate whose discovery record reads, asked without a token.
    QCoro::Task<std::optional<Found>> firstAnswering();
    // refreshLocalNet through a client of server with this machine's token;
    // a token that cannot be read fails the read.
    QCoro::Task<> refreshLocalNetOf(api::KnownServer server);
    // Asks the relay for its status when no local daemon answered.
    QCoro::Task<> refreshRelay();

    AppModel& model_;
    QString installedAPI_;
    SetNetwork setNetwork_;
    Absorb absorb_;
};

// The app's own local steps on model: its network changes and merges are
// the model's own actions; detection asks installedAPI first.
std::unique_ptr<LocalDaemon> appLocalDaemon(
    AppModel& model, QString installedAPI = QString::fromLatin1(kInstalledDaemonAPI));

}  // namespace wardlet::app::model
