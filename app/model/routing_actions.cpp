// How this machine's DNS reaches the selected server: the local daemon's pf
// redirect, the local daemon forwarding to a remote server, or the relay.
#include "api/helper_client.hpp"
#include "model/app_model.hpp"
#include "model/local_candidates.hpp"
#include "model/pf_conflict_text.hpp"

namespace wardlet::app::model {
namespace {

// The relay's conflict report inside a 409 answer; none for any other
// failure or a 409 whose text is no conflict record.
std::optional<api::PFConflict> conflictIn(const api::Failure& failure) {
    const auto* e = std::get_if<api::APIError>(&failure);
    if (!e || e->status != 409) return std::nullopt;
    auto conflict = api::decode<api::PFConflict>(e->message.toUtf8());
    if (!conflict) return std::nullopt;
    return *conflict;
}

}  // namespace

QCoro::Task<std::optional<api::ServerClient>> AppModel::localDaemonClient() {
    const auto local = firstLoopbackServer(s_.known);
    if (!local) co_return std::nullopt;
    co_return co_await clientFor(*local);
}

QCoro::Task<> AppModel::setNetworkAsync(std::optional<bool> pf, std::optional<bool> sysdns,
                                   std::optional<QString> remoteDNS) {
    std::optional<api::ServerClient> client;
    if (isLocalServer()) {
        const auto selected = server();
        if (!selected) co_return;
        client = co_await clientFor(*selected);
    } else {
        client = co_await localDaemonClient();
    }
    if (!client) co_return;

    base::Json body = base::Json::object();
    if (pf) body["pf"] = *pf;
    if (sysdns) body["sysdns"] = *sysdns;
    if (remoteDNS) body["remote_dns"] = remoteDNS->toStdString();
    auto done = co_await api::send(http_, *client, "/api/network", "POST", body);
    setBanner(done ? std::nullopt
                   : std::optional(QStringLiteral("Could not change network settings: ") +
                                   api::describe(done.error())));
    // Either way, so the switch shows the daemon's real state.
    if (local_) co_await local_->refreshLocalNet(*client);
}

void AppModel::setDNS(bool on, bool takeover) {
    if (recorded("setDNS", {on, takeover})) return;
    // The road and the address are chosen from the state at this moment.
    if (isLocalServer()) {
        (void)setNetworkAsync(on, false, QString());
    } else if (!s_.localNet) {
        (void)relayRoad(on, takeover);
    } else if (!on) {
        (void)setNetworkAsync(false, false, QString());
    } else if (const auto addr = currentRemoteDNSAddr()) {
        (void)forwardTo(*addr);
    } else {
        setBanner(QStringLiteral("Unable to determine DNS address for the selected server."));
    }
}

QCoro::Task<> AppModel::forwardTo(QString addr) {
    co_await setNetworkAsync(true, false, addr);
    // pf on without forwarding: a daemon too old to forward.
    const auto& net = s_.localNet;
    if (net && net->pf_active && net->remote_dns.isEmpty()) {
        const auto now = server();
        setBanner(QStringLiteral("Local Wardlet daemon needs to be updated to forward DNS to ") +
                  (now ? now->name : addr) +
                  QStringLiteral(". Reinstall the macOS Wardlet package."));
    }
}

QCoro::Task<> AppModel::relayRoad(bool on, bool takeover) {
    const api::HelperClient relay{dataDirectory()};
    api::Reply<QByteArray> done;
    if (on) {
        if (local_) co_await local_->syncHelperTarget();
        base::Json body = base::Json::object();
        body["mode"] = dnsMethod_.toStdString();
        body["takeover"] = takeover;
        done = co_await api::request(http_, relay, "/relay/enable", "POST", std::move(body));
    } else {
        done = co_await api::request(http_, relay, "/relay/disable", "POST");
    }
    if (done)
        setBanner(std::nullopt);
    else if (auto conflict = conflictIn(done.error()))
        setPfConflict(std::move(*conflict));
    else
        setBanner(api::describe(done.error()));
    if (local_) co_await local_->refreshHelper();
}

void AppModel::clearPfConflict() { setPfConflict(std::nullopt); }

QString AppModel::pfConflictText() const { return model::pfConflictText(pfConflict_); }

}  // namespace wardlet::app::model
