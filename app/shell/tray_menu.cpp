/*
 * Draws a list of menu entries as the actions of a QMenu. fillTrayMenu() empties the menu, then
 * add() appends the entries one by one and calls itself for the children of a submenu. The same
 * callback is passed down to every level, so a choice in a submenu arrives like one at the top.
 */
#include "shell/tray_menu.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

namespace wardlet::app::shell {

namespace {

using Entry = views::MenuEntry;

// The design's green and orange, as an 8-pixel dot.
QIcon statusDot(bool healthy) {
    // At a ratio of 2 the pixmap has 16 by 16 real pixels, while the painter still draws in 8 by 8
    // units.
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(8, 8) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(healthy ? "#4ADE80" : "#FB923C"));
    painter.drawEllipse(QRectF(0, 0, 8, 8));
    return QIcon(pixmap);
}

void add(QMenu& menu, const Entry& e, const std::function<void(const Entry&)>& chosen) {
    switch (e.kind) {
        case Entry::Kind::separator:
            menu.addSeparator();
            return;
        case Entry::Kind::submenu: {
            QMenu* sub = menu.addMenu(e.title);
            sub->menuAction()->setEnabled(e.enabled);
            for (const Entry& child : e.children) add(*sub, child, chosen);
            return;
        }
        case Entry::Kind::status:
        case Entry::Kind::item:
        case Entry::Kind::toggle:
            break;
    }
    QAction* action = menu.addAction(e.title);
    action->setEnabled(e.enabled);
    if (!e.shortcut.isEmpty()) {
        action->setShortcut(e.shortcut);
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    if (e.kind == Entry::Kind::toggle) {
        action->setCheckable(true);
        action->setChecked(e.checked);
    }
    if (e.kind == Entry::Kind::status) {
        action->setIcon(statusDot(e.healthy));
        // Overrides an application-wide setting that hides icons in menus, which would lose the
        // dot.
        action->setIconVisibleInMenu(true);
        QFont bold = action->font();
        bold.setBold(true);
        action->setFont(bold);
    }
    // The entry is copied: the menu may be rebuilt while this one runs.
    QObject::connect(action, &QAction::triggered, &menu, [chosen, e] { chosen(e); });
}

}  // namespace

void fillTrayMenu(QMenu& menu, const QList<Entry>& entries,
                  const std::function<void(const Entry&)>& chosen) {
    // Submenus made last time go with their actions.
    for (QAction* old : menu.actions())
        if (QMenu* sub = old->menu()) sub->deleteLater();
    // clear() deletes the actions but not the submenus behind them, so those had to be found while
    // the actions still led to them.
    menu.clear();
    for (const Entry& e : entries) add(menu, e, chosen);
}

}  // namespace wardlet::app::shell
