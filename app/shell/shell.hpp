#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <memory>

#include "base/result.hpp"
#include "model/app_model.hpp"

namespace wardlet::app::shell {

// Where the shell's QML files and icons are in the app's resources.
inline constexpr char kShellQmlPrefix[] = "qrc:/qt/qml/Wardlet/Shell/";
// The resource folder holding the app's QML modules (Qt 6.4 does not look
// there by itself).
inline constexpr char kAppQmlImportPath[] = "qrc:/qt/qml";
// Where the design module (Wardlet.Design) lies, which the views use.
inline constexpr char kDesignQmlImportPath[] = "qrc:/";

// The app's windows and its tray icon around the one model: the main window
// (opened at start, centred), the settings window (Ctrl+,), and a tray icon
// that shows `healthy` and reopens the main window. The app outlives its
// windows while a tray can hold the icon; with none, closing the last window
// quits.
class Shell : public QObject {
    Q_OBJECT

  public:
    Shell(QQmlEngine& engine, model::AppModel& model);

    // Shows the main window, making it again when it was closed.
    Status openMainWindow();
    Status openSettingsWindow();

    QQuickWindow* mainWindow() const { return main_; }
    QQuickWindow* settingsWindow() const { return settings_; }
    const QSystemTrayIcon& tray() const { return tray_; }
    QMenu& menu() { return menu_; }

  private slots:
    void showSettings();

  private:
    Result<QQuickWindow*> make(const char* file);
    void showHealth();

    QQmlEngine& engine_;
    model::AppModel& model_;
    QPointer<QQuickWindow> main_;
    QPointer<QQuickWindow> settings_;
    QMenu menu_;
    QSystemTrayIcon tray_;
};

}  // namespace wardlet::app::shell
