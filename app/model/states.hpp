#pragma once

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QString>
#include <optional>

#include "api/failure.hpp"

// The app's states and fixed choices that the views read.
namespace wardlet::app::model {
Q_NAMESPACE
// QML reads the enumerations' values as States.NavigationSection.servers.
QML_NAMED_ELEMENT(States)

// Connection state to the selected server; `denied` carries the server's
// message.
struct Link {
    enum class Kind { denied, none, connecting, ready, pending, unreachable };
    Kind kind = Kind::none;
    QString message;

    static Link denied(QString message) { return {Kind::denied, std::move(message)}; }
    bool is(Kind k) const { return kind == k; }
    bool operator==(const Link&) const = default;
};

// The link a failed request leaves: `denied` with the daemon's text for 401,
// 403 and 409; `unreachable` for everything else (429 "slow down" too: the
// next poll cycle asks again).
Link classify(const api::Failure& failure);

// State of the daemon on this machine.
enum class LocalState { checking, notRunning, needsSetup, active };
Q_ENUM_NS(LocalState)

// The pages of the main window, in the sidebar's order.
enum class NavigationSection { protection, dashboard, rules, servers, settings };
Q_ENUM_NS(NavigationSection)

inline constexpr NavigationSection kAllSections[] = {
    NavigationSection::protection, NavigationSection::dashboard, NavigationSection::rules,
    NavigationSection::servers, NavigationSection::settings};

// "Protection", "Dashboard", "Rules", "Network & Servers", "Settings".
QString rawValue(NavigationSection section);
// The section whose raw value is exactly text.
std::optional<NavigationSection> navigationSection(const QString& text);

// One choice of the pause menu; 0 seconds pauses until blocking is resumed.
struct PausePreset {
    QString label;
    int seconds = 0;
    bool operator==(const PausePreset&) const = default;
};
const QList<PausePreset>& pausePresets();

}  // namespace wardlet::app::model
