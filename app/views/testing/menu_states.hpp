#pragma once

#include <QList>
#include <QString>
#include <QTest>
#include <optional>

#include "model/app_model.hpp"

namespace wardlet::app::views::testing {

// The model states the menu tells apart, by name: "none" (no server),
// "routing" (blocking on, the relay routing), "paused", "pending" (waiting
// for the admin's approval), "local" (this machine's daemon) and "ftp" (a
// server with no web address).
struct MenuState {
    QString name;
    QList<api::KnownServer> known;
    std::optional<QString> selectedID;
    model::Link link;
    std::optional<api::BlockingState> blocking;
    std::optional<api::HelperStatus> helper;
};

inline const QList<MenuState>& menuStates() {
    using model::Link;
    static const QList<api::KnownServer> two{{"s1", "Office", "http://192.0.2.10:8553"},
                                             {"s2", "Lab", "http://192.0.2.20:8553"}};
    static const QList<MenuState> states{
        {"none", {}, std::nullopt, Link{}, std::nullopt, std::nullopt},
        {"routing", two, "s1", Link{Link::Kind::ready}, api::BlockingState{.enabled = true},
         api::HelperStatus{.enabled = true}},
        {"paused", two, "s1", Link{Link::Kind::ready}, api::BlockingState{.enabled = false},
         api::HelperStatus{.enabled = true}},
        {"pending", two, "s1", Link{Link::Kind::pending}, std::nullopt, std::nullopt},
        {"local",
         {{"local", "This Mac", "http://127.0.0.1:8553"}},
         "local",
         Link{Link::Kind::ready},
         api::BlockingState{.enabled = true},
         std::nullopt},
        {"ftp",
         {{"f", "Files", "ftp://192.0.2.30:8553"}},
         "f",
         Link{Link::Kind::ready},
         api::BlockingState{.enabled = true},
         api::HelperStatus{.enabled = false}},
    };
    return states;
}

// Puts model into the state of that name (the model is fresh).
inline void enterMenuState(model::AppModel& m, const QString& name) {
    for (const MenuState& s : menuStates()) {
        if (s.name != name) continue;
        m.setKnown(s.known);
        m.setSelectedID(s.selectedID);
        m.setLink(s.link);
        m.setBlocking(s.blocking);
        m.setHelper(s.helper);
        return;
    }
    QTest::qFail(qPrintable("no such menu state: " + name), __FILE__, __LINE__);
}

}  // namespace wardlet::app::views::testing
