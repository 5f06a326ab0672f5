// The records the views read, in the forms QML reads: maps keyed by the
// records' field names, null while the record is absent.
#include "model/app_model.hpp"

#include <QMetaEnum>

namespace wardlet::app::model {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a new Kind
// without a case. A value with no case gives an empty string.
QString kindName(Link::Kind kind) {
    switch (kind) {
        case Link::Kind::denied: return QStringLiteral("denied");
        case Link::Kind::none: return QStringLiteral("none");
        case Link::Kind::connecting: return QStringLiteral("connecting");
        case Link::Kind::ready: return QStringLiteral("ready");
        case Link::Kind::pending: return QStringLiteral("pending");
        case Link::Kind::unreachable: return QStringLiteral("unreachable");
    }
    return {};
}

}  // namespace

QVariantMap AppModel::linkMap() const {
    return {{"kind", kindName(s_.link.kind)}, {"message", s_.link.message}};
}

QVariant AppModel::localNetValue() const {
    // A QVariant holding nullptr reaches QML as null; a default-constructed one would arrive as
    // undefined.
    if (!s_.localNet) return QVariant::fromValue(nullptr);
    const api::NetStatus& n = *s_.localNet;
    return QVariantMap{{"pf", n.pf}, {"pf_active", n.pf_active}, {"pf_port", n.pf_port},
                       {"sysdns", n.sysdns}, {"remote_dns", n.remote_dns}};
}

QVariant AppModel::helperValue() const {
    if (!s_.helper) return QVariant::fromValue(nullptr);
    const api::HelperStatus& h = *s_.helper;
    // The keys are plain strings that no compiler checks against the views: a misspelt or renamed
    // one reads as undefined in QML.
    return QVariantMap{{"api", h.api}, {"name", h.name}, {"remote", h.remote},
                       {"enabled", h.enabled}, {"up", h.up}, {"using_fallback", h.using_fallback},
                       {"listening", h.listening}, {"error", h.error}, {"mode", h.mode},
                       {"method", h.method}};
}

QVariant AppModel::serverValue() const {
    const std::optional<api::KnownServer> s = server();
    if (!s) return QVariant::fromValue(nullptr);
    return QVariantMap{{"id", s->id}, {"name", s->name}, {"api", s->api}};
}

QVariant AppModel::dnsPort() const {
    // An invalid QVariant, so QML sees undefined here until the info has arrived, not null.
    if (!s_.info) return {};
    return s_.info->dns_port;
}

QString AppModel::localStateName() const {
    // The text is the enumerator's own spelling, so renaming a LocalState value changes what the
    // views receive. For a number without an enumerator valueToKey returns null and the result is
    // an empty string.
    return QString::fromLatin1(QMetaEnum::fromType<LocalState>().valueToKey(int(localState_)));
}

}  // namespace wardlet::app::model
