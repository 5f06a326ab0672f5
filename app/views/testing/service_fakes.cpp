/*
 * Stands in for the machine that the service actions change. The constructor lays out a root and
 * an app bundle in a temporary folder and scripts the daemon's answers; wire then hands factories
 * over these fakes to a model about to be built. When the lifecycle runs a root script, ran
 * classifies it by its text and switches running_, which decides whether the daemon answers the
 * next request.
 */
#include "views/testing/service_fakes.hpp"

#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <fstream>

#include "model/local_daemon.hpp"
#include "model/service_lifecycle.hpp"

namespace wardlet::app::views::testing {

ServiceFakes::ServiceFakes(platform::FakeKeychain& keychain, QObject* parent)
    : QObject(parent), keychain_(keychain) {
    auto root = model::RootPrefix::of(dir_.filePath(QStringLiteral("root")).toStdString());
    if (!root) qFatal("%s", root.error().message().c_str());
    root_ = *root;
    bundlePath_ = root_.at("/Applications/WardletD.app");
    QDir().mkpath(bundlePath_ + QStringLiteral("/Contents/MacOS"));
    QFile daemon(bundlePath_ + QStringLiteral("/Contents/MacOS/wardletd-daemon"));
    // Opening for writing creates an empty file, which is then marked executable for its owner.
    daemon.open(QIODevice::WriteOnly);
    daemon.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(dir_.filePath(QStringLiteral("tmp")));
    daemon_.answers["POST /api/network"] = {.body = "{}"};
    // Not running: every connection is closed unanswered.
    daemon_.peer.setScript([this](const api::PeerRequest& r) {
        // Read at each request, so a script or setRunning takes effect at once. Answers are looked
        // up by method and target, such as "POST /api/network"; a key not in the table gets a 404.
        if (!running_) return api::PeerAnswer{.way = api::PeerAnswer::Way::close};
        return daemon_.answers.value(r.method + ' ' + r.target, api::PeerAnswer{.status = 404});
    });
    reset();
}

void ServiceFakes::wire(model::AppModel::Deps& deps) {
    settings_ = &deps.settings;
    // The data directory must be in the settings before this call; reset later writes this
    // remembered value back.
    dataDir_ = deps.settings.value(model::kDataDirectoryKey).toString();
    // The daemon reads this machine's token from its data directory.
    std::ofstream(QDir(dataDir_).filePath(QStringLiteral("api-token")).toStdString())
        << "local-token\n";
    settings_->setValue(model::kProbePortsKey, QString());
    // Both factories capture this object, so it must outlive the model that calls them.
    deps.makeLocal = [this](model::AppModel& m) { return model::appLocalDaemon(m, daemonAPI()); };
    deps.makeLifecycle = [this](model::AppModel& m) {
        return std::make_unique<model::ServiceLifecycle>(model::ServiceLifecycle::Deps{
            m, *settings_, registry_, runner_, root_, bundlePath_,
            dir_.filePath(QStringLiteral("tmp")), daemonAPI(), [this] {
                quitAsked_ = true;
                emit quitAskedChanged();
            }});
    };
}

void ServiceFakes::reset() {
    running_ = false;
    startsOnInstall_ = true;
    daemon_.setPF(false, false);
    // The assignment restores the fake's defaults, so team has to be set after it.
    registry_ = {};
    // No team: the script installs the daemon, as on this system.
    registry_.team = false;
    runner_ = {};
    // Replacing the runner drops its queued failures and its callback as well, so the callback is
    // hooked up again.
    runner_.onRun = [this](const QString& script) { ran(script); };
    scripts_.clear();
    if (quitAsked_) {
        quitAsked_ = false;
        emit quitAskedChanged();
    }
    // What an uninstall that purged took away.
    if (settings_) {
        // The constructor calls reset before wire has run, when settings_ is still null.
        settings_->setValue(model::kDataDirectoryKey, dataDir_);
        settings_->setValue(model::kProbePortsKey, QString());
    }
}

void ServiceFakes::setRunning(bool running) { running_ = running; }

void ServiceFakes::setPF(bool pf, bool active) { daemon_.setPF(pf, active); }

void ServiceFakes::failNextScript(int code, const QString& message) {
    runner_.answers << platform::ScriptFailure{code, message};
}

QStringList ServiceFakes::savedSettings() const {
    return settings_ ? settings_->allKeys() : QStringList();
}

void ServiceFakes::setToken(const QString& account, const QString& token) {
    keychain_.items.insert(account, token);
}

// Builds each script anew with this object's root and bundle path and compares the whole text. A
// lifecycle that passes other paths or flags therefore shows up as "unknown".
QString ServiceFakes::kindOf(const QString& script) const {
    using namespace model;
    if (script ==
        installScript(root_, bundlePath_ + QStringLiteral("/Contents/MacOS/wardletd-daemon")))
        return QStringLiteral("install");
    if (script == stopScript(root_)) return QStringLiteral("stop");
    if (script == rootCleanupShellScript(root_, false, false)) return QStringLiteral("restore");
    if (script == rootCleanupShellScript(root_, true, false)) return QStringLiteral("uninstall");
    if (script == rootCleanupShellScript(root_, true, true))
        return QStringLiteral("uninstall and purge");
    return QStringLiteral("unknown");
}

// Called as the script runs, before the runner answers with its next
// failure (none queued: success).
void ServiceFakes::ran(const QString& script) {
    const QString kind = kindOf(script);
    // Noted before the outcome is looked at, so a script that fails is listed too.
    scripts_ << kind;
    // Only peeks at the queue: the runner still needs the entry for its own answer. An empty entry
    // counts as success, like an empty queue.
    const bool succeeds = runner_.answers.isEmpty() || !runner_.answers.first();
    if (!succeeds || kind == QLatin1String("unknown")) return;
    // Each known script other than install leaves the daemon silent, and so does an install while
    // startsOnInstall_ is off.
    running_ = kind == QLatin1String("install") && startsOnInstall_;
}

}  // namespace wardlet::app::views::testing
