/*
 * Turns failures, sections and pause choices into the values views show.
 */
#include "model/states.hpp"

namespace wardlet::app::model {

Link classify(const api::Failure& failure) {
    // get_if yields null when the failure is not an APIError, so such failures count as
    // unreachable, as does an APIError with status 500.
    if (auto* e = std::get_if<api::APIError>(&failure); e && (e->status == 401 || e->status == 403 || e->status == 409))
        return Link::denied(e->errorDescription());
    return Link{Link::Kind::unreachable, {}};
}

QString rawValue(NavigationSection section) {
    switch (section) {
        case NavigationSection::protection: return QStringLiteral("Protection");
        case NavigationSection::dashboard: return QStringLiteral("Dashboard");
        case NavigationSection::rules: return QStringLiteral("Rules");
        case NavigationSection::servers: return QStringLiteral("Network & Servers");
        case NavigationSection::settings: return QStringLiteral("Settings");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

std::optional<NavigationSection> navigationSection(const QString& text) {
    // Searching through rawValue keeps both directions in step; "rules" in lower case finds
    // nothing.
    for (auto s : kAllSections)
        if (rawValue(s) == text) return s;
    return std::nullopt;
}

const QList<PausePreset>& pausePresets() {
    // Built once on first use, so the returned reference stays valid.
    static const QList<PausePreset> presets{
        {"5 seconds", 5},    {"10 seconds", 10},  {"30 seconds", 30},  {"1 minute", 60},
        {"5 minutes", 300},  {"15 minutes", 900}, {"30 minutes", 1800}, {"Until I resume", 0},
    };
    return presets;
}

}  // namespace wardlet::app::model
