#include "shell/shell.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>

// The design module is a static plugin the views import.
Q_IMPORT_QML_PLUGIN(Wardlet_DesignPlugin)

namespace wardlet::app::shell {

Shell::Shell(QQmlEngine& engine, model::AppModel& model) : engine_(engine), model_(model) {
    engine_.addImportPath(QString::fromLatin1(kAppQmlImportPath));
    engine_.addImportPath(QString::fromLatin1(kDesignQmlImportPath));
    QAction* open = menu_.addAction(QStringLiteral("Open Wardlet Window…"));
    open->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    open->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(open, &QAction::triggered, this, [this] { (void)openMainWindow(); });
    QAction* quit = menu_.addAction(QStringLiteral("Quit Wardlet"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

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
        if (!visible) window->deleteLater();
    });
    return window;
}

Status Shell::openMainWindow() {
    if (!main_) {
        auto made = make("MainWindow.qml");
        if (!made) return std::unexpected(made.error());
        main_ = *made;
        if (const QScreen* screen = main_->screen()) {
            const QRect free = screen->availableGeometry();
            main_->setPosition(free.x() + (free.width() - main_->width()) / 2,
                               free.y() + (free.height() - main_->height()) / 2);
        }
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

void Shell::showHealth() {
    tray_.setIcon(QIcon(QStringLiteral(":/qt/qml/Wardlet/Shell/icons/%1.svg")
                            .arg(model_.healthy() ? "healthy" : "unhealthy")));
}

}  // namespace wardlet::app::shell
