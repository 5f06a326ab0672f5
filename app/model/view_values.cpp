// The published lists and records in the forms QML reads: lists of maps
// keyed by the records' field names.
#include "model/app_model.hpp"

namespace wardlet::app::model {

QVariantList AppModel::knownList() const {
    QVariantList out;
    for (const auto& s : s_.known)
        out << QVariantMap{{"id", s.id}, {"name", s.name}, {"api", s.api}};
    return out;
}

QVariantList AppModel::rulesList() const {
    QVariantList out;
    for (const auto& r : s_.rules)
        out << QVariantMap{
            {"id", r.id}, {"domain", r.domain}, {"kind", r.kind}, {"global", r.global}};
    return out;
}

QVariantList AppModel::pausesList() const {
    QVariantList out;
    for (const auto& p : pausePresets())
        out << QVariantMap{{"label", p.label}, {"seconds", p.seconds}};
    return out;
}

}  // namespace wardlet::app::model
