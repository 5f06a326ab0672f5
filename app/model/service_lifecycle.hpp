#pragma once

#include <qcoro/qcorotask.h>

#include <QSettings>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "model/local_candidates.hpp"
#include "model/root_scripts.hpp"
#include "platform/app_service_registry.hpp"
#include "platform/privileged_runner.hpp"

namespace wardlet::app::model {

class AppModel;

// The setting naming the app bundle ("…/WardletD.app") whose daemon is
// installed; unset: the bundle the app runs from.
inline constexpr char kBundlePathKey[] = "bundlePath";
// That bundle: the setting, else the folder two levels above the app's
// executable when it sits in "Contents/MacOS".
QString bundlePathFrom(const QSettings& settings, const QString& executableDir);

// Installing the daemon the app carries as a root launchd job, and taking
// it down again (stop, restore, uninstall), for one model. Every outcome is
// reported in the model's `banner`; root work goes through one prompt.
class ServiceLifecycle {
  public:
    struct Deps {
        AppModel& model;
        // The app's settings, removed by an uninstall that purges.
        QSettings& settings;
        platform::AppServiceRegistry& registry;
        platform::PrivilegedRunner& runner;
        RootPrefix root;
        // The app bundle ("…/WardletD.app").
        QString bundlePath;
        // The user's temporary directory, where scripts wait for the prompt.
        QString tempDir;
        // Asked first when probing for the daemon.
        QString installedAPI = QString::fromLatin1(kInstalledDaemonAPI);
        // Asks the application to quit.
        std::function<void()> quit = {};
    };

    // Probes of the local API after the daemon was started, one pause apart.
    static constexpr int kStartAttempts = 15;
    static constexpr std::chrono::milliseconds kAttemptPause{1000};
    // After unregistering an enabled registration, before registering again.
    static constexpr std::chrono::milliseconds kReregisterPause{1500};

    explicit ServiceLifecycle(Deps deps);

    QCoro::Task<> installHelperAsync();
    // The script installation of the daemon at wardletdPath and the wait
    // for its API.
    QCoro::Task<> installDaemonPrivileged(QString wardletdPath);
    // Writes script to a file of the user's alone and runs it as root.
    QCoro::Task<std::optional<platform::ScriptFailure>> runPrivilegedScript(QString script);
    bool appHasTeamIdentifier() { return registry_.hasTeamIdentifier(); }
    QCoro::Task<> unregisterBundledDaemons();

    QCoro::Task<> stopLocalService();
    QCoro::Task<bool> restoreSystemDefaults();
    QCoro::Task<bool> uninstallWardlet(bool purgeData);

  private:
    // True when a local candidate answered: the model then detected it,
    // synchronised the relay and cleared `banner`.
    QCoro::Task<bool> probeLocalAPI();
    // Up to kStartAttempts probes, each followed by a pause.
    QCoro::Task<bool> awaitLocalAPI();
    QCoro::Task<> registerBundledDaemon(QString wardletdPath);

    AppModel& model_;
    QSettings& settings_;
    platform::AppServiceRegistry& registry_;
    platform::PrivilegedRunner& runner_;
    RootPrefix root_;
    QString bundlePath_;
    QString tempDir_;
    QString installedAPI_;
    std::function<void()> quit_;
};

}  // namespace wardlet::app::model
