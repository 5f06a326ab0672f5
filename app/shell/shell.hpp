#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "model/app_model.hpp"
#include "views/menu_entries.hpp"

namespace wardlet::app::shell {

// Where the shell's QML files and icons are in the app's resources.
inline constexpr char kShellQmlPrefix[] = "qrc:/qt/qml/Wardlet/Shell/";
// The resource folder holding the app's QML modules (Qt 6.4 does not look
// there by itself).
inline constexpr char kAppQmlImportPath[] = "qrc:/qt/qml";
// The design module keeps its files at the resources' root.
inline constexpr char kDesignQmlImportPath[] = "qrc:/";

// The app's windows and its tray icon around the one model: the main window
// (opened at start, centred), the settings window (Ctrl+,), and a tray icon
// that shows `healthy`, reopens the main window and holds the menu of
// menuEntries, rebuilt when it is shown and when the model changes. The app
// outlives its windows while a tray can hold the icon; with none, closing the
// last window quits.
class Shell : public QObject {
    Q_OBJECT

  public:
    // What the menu does outside the app; tests give their own.
    struct Hooks {
        std::function<void(const QUrl&)> openInBrowser;
        std::function<void()> quit;
    };

    Shell(QQmlEngine& engine, model::AppModel& model, Hooks hooks = systemHooks());
    // The windows go with the shell, before the engine they were made in.
    ~Shell() override;

    // The system browser and the application's end.
    static Hooks systemHooks();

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
    void fillMenu();
    void run(const views::MenuEntry& entry);

    QQmlEngine& engine_;
    model::AppModel& model_;
    QPointer<QQuickWindow> main_;
    QPointer<QQuickWindow> settings_;
    Hooks hooks_;
    QMenu menu_;
    // One rebuild for the burst of changes one model update makes, after
    // the action that caused them has returned.
    QTimer menuRebuild_;
    QSystemTrayIcon tray_;
};

}  // namespace wardlet::app::shell
