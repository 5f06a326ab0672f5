/*
 * Words the state of this machine's daemon and decides whether its setup is offered, purely from
 * the arguments and without keeping state. The pf note and the setup decision are chains of early
 * returns, so the order of their tests sets which condition wins.
 */
#include "model/local_notes.hpp"

namespace wardlet::app::model {

QString localPFNote(const std::optional<api::NetStatus>& net) {
    if (!net) return {};
    // Tested ahead of the forwarding address, which may be set while pf is off; the note would
    // otherwise claim that queries are forwarded.
    if (!net->pf)
        return QStringLiteral("pf interception is off. Wardlet is not receiving DNS queries.");
    if (!net->pf_active)
        return QStringLiteral("pf interception is enabled but the rule is not loaded.");
    if (!net->remote_dns.isEmpty())
        return QStringLiteral(
                   "Forwarding DNS via pf (port 53 \u2192 %1). System DNS settings are "
                   "unchanged.")
            .arg(net->remote_dns);
    return QStringLiteral(
               "Intercepting DNS with pf (port 53 \u2192 %1). System DNS settings are "
               "unchanged.")
        .arg(net->pf_port);
}

QString developerDescription(const api::Failure& failure) {
    struct {
        QString operator()(const api::APIError& e) const {
            // One arg() call fills both places in a single pass, so a "%1" inside the message
            // stays as text.
            return QStringLiteral("APIError(status: %1, message: \"%2\")")
                .arg(QString::number(e.status), e.message);
        }
        QString operator()(const api::TransportError& e) const {
            return QStringLiteral("TransportError(\"%1\")").arg(e.message);
        }
        QString operator()(const api::DecodeError& e) const {
            return QStringLiteral("DecodeError(\"%1\")").arg(e.message);
        }
    } text;
    return std::visit(text, failure);
}

QString forwardingUpdateNote(const QString& target) {
    return QStringLiteral("Local Wardlet daemon needs to be updated to forward DNS to ") + target +
           QStringLiteral(". Reinstall the macOS Wardlet package.");
}

bool needsLocalSetup(const ModelState& s, LocalState local, bool setupDismissed) {
    if (setupDismissed) return false;
    const auto selected = server(s);
    // A remote selection hides the offer only while its link is ready. When it is unreachable, the
    // local state decides, just as with no selection.
    if (selected && !isLoopback(selected->api) && s.link.is(Link::Kind::ready)) return false;
    return local == LocalState::needsSetup || local == LocalState::notRunning;
}

}  // namespace wardlet::app::model
