/*
 * Ties one model to a main window, a settings window and a tray icon with its menu. Model signals
 * start a zero-length timer whose timeout rebuilds the menu, while a change of health also swaps
 * the icon at once. A chosen menu entry comes back through run(), which calls the model, opens the
 * main window or calls a hook. Windows are built from QML on demand and delete themselves once
 * hidden, which nulls the QPointer members, so the next open call builds a new one.
 */
#include "shell/shell.hpp"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>

// The design module is a static plugin the views import.
Q_IMPORT_QML_PLUGIN(Wardlet_DesignPlugin)

#include "shell/tray_menu.hpp"

namespace wardlet::app::shell {

Shell::Hooks Shell::systemHooks() {
    return {[](const QUrl& url) { QDesktopServices::openUrl(url); }, &QCoreApplication::quit};
}

Shell::Shell(QQmlEngine& engine, model::AppModel& model, Hooks hooks)
    : engine_(engine), model_(model), hooks_(std::move(hooks)) {
    engine_.addImportPath(QString::fromLatin1(kDesignQmlImportPath));
    engine_.addImportPath(QString::fromLatin1(kAppQmlImportPath));
    fillMenu();
    QObject::connect(&menu_, &QMenu::aboutToShow, this, &Shell::fillMenu);
    // With a single shot of interval 0, several model signals in one turn of the event loop
    // restart the same timer and end in one rebuild, after the code that emitted them has
    // returned.
    menuRebuild_.setSingleShot(true);
    menuRebuild_.setInterval(0);
    QObject::connect(&menuRebuild_, &QTimer::timeout, this, &Shell::fillMenu);
    using M = model::AppModel;
    for (auto changed : {&M::headlineChanged, &M::healthyChanged, &M::linkChanged,
                         &M::blockingChanged, &M::dnsOnChanged, &M::helperChanged,
                         &M::knownChanged, &M::selectedIDChanged, &M::serverChanged})
        QObject::connect(&model_, changed, &menuRebuild_, qOverload<>(&QTimer::start));

    tray_.setContextMenu(&menu_);
    tray_.setToolTip(QStringLiteral("Wardlet"));
    showHealth();
    QObject::connect(&model_, &model::AppModel::healthyChanged, this, &Shell::showHealth);
    QObject::connect(&tray_, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason why) {
                         if (why == QSystemTrayIcon::Trigger) (void)openMainWindow();
                     });
    const bool trayHost = QSystemTrayIcon::isSystemTrayAvailable();
    QGuiApplication::setQuitOnLastWindowClosed(!trayHost);
    if (trayHost) tray_.show();
}

Shell::~Shell() {
    // The windows have no parent, so the shell deletes them; a window already gone has left its
    // QPointer null, and deleting null does nothing.
    delete main_;
    delete settings_;
}

// Hands the model over as an initial property, so the file's bindings see it from their first
// evaluation. Both a file that fails to load and one whose root is not a window end as an error.
Result<QQuickWindow*> Shell::make(const char* file) {
    QQmlComponent component(&engine_, QUrl(QString::fromLatin1(kShellQmlPrefix) + file));
    QObject* made =
        component.createWithInitialProperties({{"model", QVariant::fromValue(&model_)}});
    auto* window = qobject_cast<QQuickWindow*>(made);
    if (!window) {
        delete made;
        return fail(file + std::string(" did not load: ") + component.errorString().toStdString());
    }
    // Closed windows go; the shell makes them again when asked.
    QObject::connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
        // Hiding counts as closing. The window is still emitting this signal, so its deletion has
        // to wait for the event loop.
        if (!visible) window->deleteLater();
    });
    return window;
}

Status Shell::openMainWindow() {
    if (!main_) {
        auto made = make("MainWindow.qml");
        if (!made) return std::unexpected(made.error());
        main_ = *made;
        // Centred only when newly made, so a window the user has moved stays put. A width of 1120
        // in a free area 1920 wide starting at 0 gives x = 400.
        if (const QScreen* screen = main_->screen()) {
            const QRect free = screen->availableGeometry();
            main_->setPosition(free.x() + (free.width() - main_->width()) / 2,
                               free.y() + (free.height() - main_->height()) / 2);
        }
        // QQuickWindow has no such signal, so it is looked up by name at run time, which needs the
        // string form and a declared slot.
        QObject::connect(main_, SIGNAL(settingsRequested()), this, SLOT(showSettings()));
    }
    main_->show();
    main_->requestActivate();
    return {};
}

Status Shell::openSettingsWindow() {
    if (!settings_) {
        auto made = make("SettingsWindow.qml");
        if (!made) return std::unexpected(made.error());
        settings_ = *made;
    }
    settings_->show();
    settings_->requestActivate();
    return {};
}

void Shell::showSettings() { (void)openSettingsWindow(); }

void Shell::fillMenu() {
    // A rebuild still queued by a model change would only repeat this one.
    menuRebuild_.stop();
    fillTrayMenu(menu_, views::menuEntries(model_), [this](const views::MenuEntry& e) { run(e); });
}

void Shell::run(const views::MenuEntry& entry) {
    using Effect = views::MenuEntry::Effect;
    switch (entry.effect) {
        case Effect::none: return;
        case Effect::openMainWindow: (void)openMainWindow(); return;
        case Effect::setBlocking: model_.setBlocking(entry.argument.toBool()); return;
        case Effect::setDNS: model_.setDNS(entry.argument.toBool(), false); return;
        case Effect::pause: model_.pause(entry.argument.toInt()); return;
        case Effect::select: model_.select(entry.argument.toString()); return;
        case Effect::openInBrowser:
            // No address: the server's text is not a web address; nothing opens.
            if (entry.argument.isValid()) hooks_.openInBrowser(entry.argument.toUrl());
            return;
        case Effect::quit: hooks_.quit(); return;
    }
}

void Shell::showHealth() {
    tray_.setIcon(QIcon(QStringLiteral(":/qt/qml/Wardlet/Shell/icons/%1.svg")
                            .arg(model_.healthy() ? "healthy" : "unhealthy")));
}

}  // namespace wardlet::app::shell
