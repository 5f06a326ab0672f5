// The records the Protection page reads, in the forms QML reads: maps keyed
// by the records' field names, null while the record is absent.
#include "model/app_model.hpp"

#include <QMetaEnum>

namespace wardlet::app::model {

QVariant AppModel::localNetValue() const {
    if (!s_.localNet) return QVariant::fromValue(nullptr);
    const api::NetStatus& n = *s_.localNet;
    return QVariantMap{{"pf", n.pf}, {"pf_active", n.pf_active}, {"pf_port", n.pf_port},
                       {"sysdns", n.sysdns}, {"remote_dns", n.remote_dns}};
}

QVariant AppModel::helperValue() const {
    if (!s_.helper) return QVariant::fromValue(nullptr);
    const api::HelperStatus& h = *s_.helper;
    return QVariantMap{{"api", h.api}, {"name", h.name}, {"remote", h.remote},
                       {"enabled", h.enabled}, {"up", h.up}, {"using_fallback", h.using_fallback},
                       {"listening", h.listening}, {"error", h.error}, {"mode", h.mode},
                       {"method", h.method}};
}

QString AppModel::localStateName() const {
    return QString::fromLatin1(QMetaEnum::fromType<LocalState>().valueToKey(int(localState_)));
}

}  // namespace wardlet::app::model
