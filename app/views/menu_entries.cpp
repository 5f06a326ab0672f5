/*
 * Builds the tray menu as a list of plain values read from the model; nothing here acts on a
 * choice. Small builders fill one entry each, and the submenu builders nest their children in it.
 * Enabled flags and arguments are fixed while the list is built, so a list kept past a model
 * change still asks for what suited the old state.
 */
#include "views/menu_entries.hpp"

#include <QCoreApplication>

#include "views/browser_address.hpp"

namespace wardlet::app::views {

namespace {

using Effect = MenuEntry::Effect;
using Kind = MenuEntry::Kind;

// A free function has no class to take a translation context from, so it is named here.
QString tr(const char* text) { return QCoreApplication::translate("MenuContent", text); }

MenuEntry separator() { return {}; }

MenuEntry entry(Kind kind, QString title, bool enabled, Effect effect, QVariant argument = {}) {
    MenuEntry e;
    e.kind = kind;
    e.title = std::move(title);
    e.enabled = enabled;
    e.effect = effect;
    e.argument = std::move(argument);
    return e;
}

MenuEntry toggle(QString title, bool enabled, bool checked, Effect effect) {
    // Choosing it asks for the opposite of what it shows.
    MenuEntry e = entry(Kind::toggle, std::move(title), enabled, effect, !checked);
    e.checked = checked;
    return e;
}

// The children carry the same enabled flag as the submenu itself.
MenuEntry pauseMenu(const model::AppModel& m, bool enabled) {
    MenuEntry menu = entry(Kind::submenu, tr("Pause Protection"), enabled, Effect::none);
    for (const model::PausePreset& p : m.pauses())
        menu.children << entry(Kind::item, p.label, enabled, Effect::pause, p.seconds);
    return menu;
}

MenuEntry serverMenu(const model::AppModel& m) {
    MenuEntry menu = entry(Kind::submenu, tr("Active Server"), !m.known().isEmpty(), Effect::none);
    // Every server selects, the checked one too: selecting it again reconnects.
    for (const api::KnownServer& s : m.known()) {
        MenuEntry item = entry(Kind::toggle, s.name, true, Effect::select, s.id);
        item.checked = m.selectedID() == s.id;
        menu.children << item;
    }
    return menu;
}

}  // namespace

QList<MenuEntry> menuEntries(const model::AppModel& m) {
    const bool ready = m.link().is(model::Link::Kind::ready);
    // No blocking state yet counts as off, which also disables the pauses.
    const bool blockingOn = m.blocking() && m.blocking()->enabled;
    const std::optional<api::KnownServer> server = m.server();

    MenuEntry status = entry(Kind::status, m.headline(), false, Effect::none);
    status.healthy = m.healthy();

    MenuEntry open = entry(Kind::item, tr("Open Wardlet Window…"), true, Effect::openMainWindow);
    open.shortcut = QKeySequence(Qt::CTRL | Qt::Key_O);

    // Stays an invalid QVariant without a server or a usable address. The browser entry is enabled
    // by the server alone, so it can be chosen with no argument.
    QVariant address;
    if (server)
        if (const std::optional<QUrl> url = browserAddress(server->api)) address = *url;

    MenuEntry quit = entry(Kind::item, tr("Quit Wardlet"), true, Effect::quit);
    quit.shortcut = QKeySequence(Qt::CTRL | Qt::Key_Q);

    // The test reads the browser entry at index 9, separators counted.
    return {
        status,
        separator(),
        open,
        separator(),
        toggle(tr("Ad & Tracker Blocking"), ready, blockingOn, Effect::setBlocking),
        toggle(tr("Route System DNS"), m.helper().has_value() && ready, m.dnsOn(), Effect::setDNS),
        pauseMenu(m, ready && blockingOn),
        separator(),
        serverMenu(m),
        entry(Kind::item, tr("Open Web Dashboard in Browser…"), server.has_value(),
              Effect::openInBrowser, address),
        separator(),
        quit,
    };
}

}  // namespace wardlet::app::views
