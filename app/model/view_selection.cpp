// The link and the selected server in the forms QML reads.
#include "model/app_model.hpp"

namespace wardlet::app::model {

// These strings are what the views see, so a changed spelling here must be matched there.
QString AppModel::linkKind() const {
    switch (s_.link.kind) {
        case Link::Kind::denied: return QStringLiteral("denied");
        case Link::Kind::none: return QStringLiteral("none");
        case Link::Kind::connecting: return QStringLiteral("connecting");
        case Link::Kind::ready: return QStringLiteral("ready");
        case Link::Kind::pending: return QStringLiteral("pending");
        case Link::Kind::unreachable: return QStringLiteral("unreachable");
    }
    return {};
}

QVariantMap AppModel::serverMap() const {
    const std::optional<api::KnownServer> s = server();
    // With no selected server this is an empty map, which is still a truthy object in QML: a view
    // has to test a field such as id, not the map itself.
    if (!s) return {};
    return {{"id", s->id}, {"name", s->name}, {"api", s->api}};
}

QVariant AppModel::dnsPort() const {
    if (!s_.info) return {};
    return s_.info->dns_port;
}

}  // namespace wardlet::app::model
