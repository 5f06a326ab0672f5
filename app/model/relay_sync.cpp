// How this machine's DNS reaches the selected server when it is another
// machine: the local daemon's forwarding, or the relay.
#include <QFileInfo>

#include "api/helper_client.hpp"
#include "model/app_model.hpp"
#include "model/local_daemon.hpp"
#include "model/local_merge.hpp"
#include "model/local_notes.hpp"

namespace wardlet::app::model {

// Decides which picture of this machine's DNS the model shows. The pf state of a daemon on this
// machine wins, and the relay is asked only when that state could not be read, so a finished run
// does not leave both localNet and helper set.
QCoro::Task<> LocalDaemon::refreshHelper() {
    if (model_.isLocalServer()) {
        model_.setHelper(std::nullopt);
        // The pulls of a ready local server keep its pf state current.
        if (model_.link().is(Link::Kind::ready)) co_return;
        model_.setLocalNet(std::nullopt);
        model_.setNetError(std::nullopt);
        model_.setHelperNote(QString());
        co_return;
    }

    // A saved loopback server that fails to give its pf state is not followed by a search for
    // another daemon: the run goes on to the relay.
    if (const auto saved = firstLoopbackServer(model_.known())) {
        co_await refreshLocalNetOf(*saved);
    } else if (const auto found = co_await firstAnswering()) {
        // Looked at, not saved.
        const QString id = found->info.id.isEmpty() ? found->api : found->info.id;
        // The id falls back to the address when the daemon reports none.
        const api::KnownServer local{localTokenAccount(model_.known(), id, found->api),
                                     found->info.name, found->api};
        co_await refreshLocalNetOf(local);
    } else {
        // A state left from an earlier refresh would pass the check below and keep the relay from
        // being asked.
        model_.setLocalNet(std::nullopt);
    }

    if (model_.localNet()) {
        model_.setHelper(std::nullopt);
        model_.setNetError(std::nullopt);
        co_return;
    }
    co_await refreshRelay();
}

QCoro::Task<> LocalDaemon::refreshRelay() {
    model_.setNetError(std::nullopt);
    const api::HelperClient relay{model_.dataDirectory()};
    const QString path = QStringLiteral("/relay/status");
    auto answer = co_await api::request(model_.http(), relay, path, "GET");
    // A failed request and an answer that does not decode end in the same error, so both take the
    // path below.
    auto status = answer ? api::decode<api::HelperStatus>(*answer)
                         : api::Reply<api::HelperStatus>(std::unexpected(answer.error()));
    if (status) {
        model_.setHelper(*status);
        model_.setHelperNote(QString());
        co_return;
    }
    // Clearing the status also stops syncHelperTarget from posting a target, since it posts only
    // while helper is set.
    model_.setHelper(std::nullopt);
    // The file tells the two failures apart: with relay.info present the relay is not responding,
    // without it the local service is not running.
    const bool announced =
        QFileInfo::exists(QString::fromStdString((model_.dataDirectory() / "relay.info").string()));
    model_.setHelperNote(
        QString::fromLatin1(announced ? kRelayNotResponding : kLocalServiceNotRunning));
}

// Works in two steps that can both run in one call: first the local daemon's forwarding, then the
// relay's target.
QCoro::Task<> LocalDaemon::syncHelperTarget() {
    const auto local =
        model_.isLocalServer() ? model_.server() : firstLoopbackServer(model_.known());
    if (local) {
        // Refreshed first, so the choices below rest on the daemon's present state.
        co_await refreshLocalNetOf(*local);
        const auto net = model_.localNet();
        if (net && model_.isLocalServer()) {
            // The daemon here answers itself again.
            const std::optional<bool> unchanged;
            // An empty string clears the forwarding address, while nullopt leaves a setting as it
            // is.
            const std::optional<QString> noForwarding = QString();
            if (!net->remote_dns.isEmpty() && setNetwork_)
                co_await setNetwork_(unchanged, unchanged, noForwarding);
        } else if (net && net->pf_active && setNetwork_) {
            const auto target = model_.currentRemoteDNSAddr();
            if (target && !model_.isForwardingToCurrentRemote()) {
                const std::optional<bool> pf = true, sysdns = false;
                co_await setNetwork_(pf, sysdns, target);
                // Read again because net is a copy taken before the call.
                const auto after = model_.localNet();
                if (after && after->pf_active && after->remote_dns.isEmpty()) {
                    const auto selected = model_.server();
                    model_.setBanner(forwardingUpdateNote(selected ? selected->name : *target));
                }
            }
        }
    }

    // The relay follows the selection whenever it is known to answer.
    const auto selected = model_.server();
    // The selection is read anew, as it may have changed during the waits above.
    if (!model_.helper() || !selected) co_return;
    const std::optional<base::Json> body = base::Json{{"api", selected->api.toStdString()}};
    const api::HelperClient relay{model_.dataDirectory()};
    const QString path = QStringLiteral("/relay/target");
    co_await api::request(model_.http(), relay, path, "POST", body);
}

}  // namespace wardlet::app::model
