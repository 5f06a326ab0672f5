// The published lists and records in the forms QML reads: lists of maps
// keyed by the records' field names.
#include "model/app_model.hpp"

namespace wardlet::app::model {

namespace {

QVariantList ruleMaps(const QList<api::RuleItem>& rules) {
    QVariantList out;
    for (const auto& r : rules)
        out << QVariantMap{
            {"id", r.id}, {"domain", r.domain}, {"kind", r.kind}, {"global", r.global}};
    return out;
}

}  // namespace

QVariantList AppModel::knownList() const {
    QVariantList out;
    for (const auto& s : s_.known)
        out << QVariantMap{{"id", s.id}, {"name", s.name}, {"api", s.api}};
    return out;
}

QVariantList AppModel::rulesList() const { return ruleMaps(s_.rules); }

QVariantList AppModel::filteredRulesList() const { return ruleMaps(filteredRules()); }

QVariantList AppModel::discoveredServersList() const {
    QVariantList out;
    for (const auto& f : discoveredServers_) out << QVariantMap{{"name", f.name}, {"api", f.api}};
    return out;
}

QVariantList AppModel::pausesList() const {
    QVariantList out;
    for (const auto& p : pausePresets())
        out << QVariantMap{{"label", p.label}, {"seconds", p.seconds}};
    return out;
}

}  // namespace wardlet::app::model
