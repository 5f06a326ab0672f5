#pragma once

#include <QList>
#include <QMenu>
#include <functional>

#include "views/menu_entries.hpp"

namespace wardlet::app::shell {

// Replaces menu's actions with entries: separators, checkable toggles,
// submenus, and the status line as a disabled first item with a green or
// orange dot and its text in bold. Choosing an action runs `chosen` with its
// entry.
void fillTrayMenu(QMenu& menu, const QList<views::MenuEntry>& entries,
                  const std::function<void(const views::MenuEntry&)>& chosen);

}  // namespace wardlet::app::shell
