#pragma once

#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include "model/app_model.hpp"
#include "model/root_scripts.hpp"
#include "model/testing/scripted_daemon.hpp"
#include "platform/testing/fake_app_service_registry.hpp"
#include "platform/testing/fake_keychain.hpp"
#include "platform/testing/fake_privileged_runner.hpp"

namespace wardlet::app::views::testing {

// What a live model's service actions work against in a view test: the
// app-service registration and the root script runner as fakes, an app
// bundle and a system root in a folder of the test's own, and the daemon
// those scripts install, on loopback: it answers once an install script has
// run and falls silent after a stop or a clean-up script. The app's quit
// is only noted.
class ServiceFakes : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString daemonAPI READ daemonAPI CONSTANT)
    Q_PROPERTY(bool quitAsked READ quitAsked NOTIFY quitAskedChanged)

  public:
    explicit ServiceFakes(platform::FakeKeychain& keychain, QObject* parent = nullptr);

    // Gives the model to be built the real local detection and the real
    // service lifecycle over these fakes.
    void wire(model::AppModel::Deps& deps);
    // Back to a daemon that is not running with pf off, no script run or
    // failing, no quit asked.
    void reset();

    // The daemon's address, "http://127.0.0.1:<port>".
    QString daemonAPI() const { return daemon_.url(); }
    bool quitAsked() const { return quitAsked_; }

    // Whether the daemon answers, as if started or stopped by hand.
    Q_INVOKABLE void setRunning(bool running);
    // Whether a successful install script starts it (until the next reset).
    Q_INVOKABLE void setStartsOnInstall(bool starts) { startsOnInstall_ = starts; }
    // Its pf state as it reports it.
    Q_INVOKABLE void setPF(bool pf, bool active);
    // The next root script fails with this exit code and error text
    // (platform::kPromptCancelled: the administrator prompt was cancelled).
    Q_INVOKABLE void failNextScript(int code, const QString& message);
    // The root scripts run so far, oldest first, each as "install", "stop",
    // "restore", "uninstall" or "uninstall and purge".
    Q_INVOKABLE QStringList scripts() const { return scripts_; }
    // The keys the app's settings hold now.
    Q_INVOKABLE QStringList savedSettings() const;
    // The keychain's accounts, and a token kept under one.
    Q_INVOKABLE QStringList tokens() const { return keychain_.items.keys(); }
    Q_INVOKABLE void setToken(const QString& account, const QString& token);

  signals:
    void quitAskedChanged();

  private:
    // Which of the scripts the lifecycle writes this is.
    QString kindOf(const QString& script) const;
    void ran(const QString& script);

    platform::FakeKeychain& keychain_;
    QTemporaryDir dir_;
    // Set once the folder is known to make a usable root.
    model::RootPrefix root_;
    QString bundlePath_;
    platform::FakeAppServiceRegistry registry_;
    platform::FakePrivilegedRunner runner_;
    model::ScriptedDaemon daemon_{QStringLiteral("This Mac"), false, QStringLiteral("local")};
    bool running_ = false;
    bool startsOnInstall_ = true;
    QStringList scripts_;
    bool quitAsked_ = false;
    // The settings of the model wired last, and its data directory.
    QSettings* settings_ = nullptr;
    QString dataDir_;
};

}  // namespace wardlet::app::views::testing
