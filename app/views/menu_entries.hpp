#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QVariant>

#include "model/app_model.hpp"

namespace wardlet::app::views {

// One entry of the tray menu, as data: the shell turns the list into a menu
// and runs an entry's effect when it is chosen.
struct MenuEntry {
    enum class Kind { status, separator, item, toggle, submenu };
    enum class Effect {
        none,
        openMainWindow,
        setBlocking,    // argument: the new state (bool)
        setDNS,         // argument: the new state (bool), never with the takeover
        pause,          // argument: seconds (int), 0 without an end
        select,         // argument: the server's id (QString)
        openInBrowser,  // argument: the address (QUrl); none when it is no web address
        quit,
    };

    Kind kind = Kind::separator;
    QString title;
    QKeySequence shortcut;
    bool enabled = true;
    bool checked = false;  // toggles; a disabled one still shows its state
    bool healthy = false;  // the status line's dot: green, else orange
    Effect effect = Effect::none;
    QVariant argument;
    QList<MenuEntry> children;  // a submenu's items
};

// The menu for the model's state now, top to bottom: the status line, the
// window, the two switches, the pauses, the servers, the browser and quit,
// with their separators. Rebuilt whenever it is shown or the model changes.
QList<MenuEntry> menuEntries(const model::AppModel& m);

}  // namespace wardlet::app::views
