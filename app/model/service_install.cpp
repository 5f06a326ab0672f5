// Installing the daemon: through the app-service registration when the app
// is signed by a team, else (or when that fails) by the install script.

// GCC 12 at -O2 takes the result variants of the discovery request's
// coroutine, as inlined here, for maybe uninitialised: a false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include "model/app_model.hpp"
#include "model/service_lifecycle.hpp"

namespace wardlet::app::model {

using platform::ServiceStatus;

namespace {

constexpr char kServiceJob[] = "com.local.dunmarrow.service.plist";
constexpr char kPFJob[] = "com.local.dunmarrow.pf.plist";

// requiresApproval counts because the job is then registered and only the user's consent is
// missing.
bool enabledOrAwaiting(ServiceStatus s) {
    return s == ServiceStatus::enabled || s == ServiceStatus::requiresApproval;
}

}  // namespace

ServiceLifecycle::ServiceLifecycle(Deps deps)
    : model_(deps.model),
      settings_(deps.settings),
      registry_(deps.registry),
      runner_(deps.runner),
      root_(std::move(deps.root)),
      bundlePath_(std::move(deps.bundlePath)),
      tempDir_(std::move(deps.tempDir)),
      installedAPI_(std::move(deps.installedAPI)),
      quit_(std::move(deps.quit)) {}

// Asks each candidate in turn, without a token, and settles on the first that answers; an error
// moves on to the next. The banner is cleared last, so the text of a running install stays up
// until the model has detected the daemon and synchronised the relay.
QCoro::Task<bool> ServiceLifecycle::probeLocalAPI() {
    // Named: GCC 12 ends a range-for temporary's life at the first co_await.
    const QList<QString> candidates =
        localCandidateAPIs(installedAPI_, model_.probePorts(), model_.known());
    for (const QString& candidate : candidates) {
        const api::ServerClient anonymous{candidate, std::nullopt, model_.clientID()};
        auto info = co_await api::get<api::DiscoveryInfo>(model_.http(), anonymous,
                                                          QStringLiteral("/api/discovery"));
        if (!info) continue;
        co_await model_.detectLocal();
        co_await model_.syncHelperTarget();
        model_.setBanner(std::nullopt);
        co_return true;
    }
    co_return false;
}

QCoro::Task<bool> ServiceLifecycle::awaitLocalAPI() {
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (co_await probeLocalAPI()) co_return true;
        // The pause also follows the last probe, so a silent daemon costs 15 × 1000 ms plus the
        // requests themselves before false comes back.
        co_await platform::sleep(model_.clock(), kAttemptPause);
    }
    co_return false;
}

QCoro::Task<> ServiceLifecycle::installHelperAsync() {
    // Either place can be unmounted, and a root job pointing into the bundle would then lose its
    // program.
    if (bundlePath_.startsWith(QLatin1String("/Volumes/")) ||
        bundlePath_.contains(QLatin1String("/AppTranslocation/"))) {
        model_.setBanner(
            QStringLiteral("Move WardletD.app into /Applications first, open it "
                           "from there, then click Start service."));
        co_return;
    }
    const QString daemon = bundlePath_ + QStringLiteral("/Contents/MacOS/wardletd-daemon");
    const QFileInfo daemonFile(daemon);
    if (!daemonFile.isFile() || !daemonFile.isExecutable()) {
        model_.setBanner(
            QStringLiteral("The bundled wardletd binary was not found inside WardletD.app."));
        co_return;
    }
    // A daemon that answers already ends the run here, before anything is registered or any prompt
    // appears.
    if (co_await probeLocalAPI()) co_return;
    const bool shipsJob = QFile::exists(
        bundlePath_ + QStringLiteral("/Contents/Library/LaunchDaemons/") + kServiceJob);
    if (appHasTeamIdentifier() && shipsJob) {
        co_await registerBundledDaemon(daemon);
        co_return;
    }
    co_await installDaemonPrivileged(daemon);
}

QCoro::Task<> ServiceLifecycle::registerBundledDaemon(QString wardletdPath) {
    const QString job = QString::fromLatin1(kServiceJob);
    // An enabled job is removed first and given 1.5 s to go. The status is then asked again below,
    // since the earlier answer no longer holds.
    if (registry_.status(job) == ServiceStatus::enabled) {
        co_await registry_.unregisterService(job);
        co_await platform::sleep(model_.clock(), kReregisterPause);
    }
    if (!enabledOrAwaiting(registry_.status(job))) {
        const auto failed = registry_.registerService(job);
        // An error leads straight to the script only while the job is still unregistered and the
        // code is not 1; otherwise the switch below reads the status again. Code 5, unregistered:
        // the script at once. Code 1, unregistered: the default branch, then the script.
        if (failed && !enabledOrAwaiting(registry_.status(job)) && failed->code != 1) {
            co_await installDaemonPrivileged(wardletdPath);
            co_return;
        }
    }
    switch (registry_.status(job)) {
        case ServiceStatus::requiresApproval:
            model_.setBanner(
                QStringLiteral("Approve the helper in System Settings → Login Items."));
            registry_.openLoginItems();
            // No waiting here: the job does not start until the user approves it, so polling would
            // only run out.
            co_return;
        case ServiceStatus::enabled:
            model_.setBanner(QStringLiteral("Starting helper…"));
            if (co_await awaitLocalAPI()) co_return;
            // Enabled but silent: it gives up the label before the script
            // takes it, so one mechanism owns the job.
            co_await registry_.unregisterService(job);
            break;
        default:
            break;
    }
    co_await installDaemonPrivileged(wardletdPath);
}

QCoro::Task<> ServiceLifecycle::installDaemonPrivileged(QString wardletdPath) {
    model_.setBanner(QStringLiteral("Requesting administrator permission to start WardletD…"));
    const auto failed = co_await runPrivilegedScript(installScript(root_, wardletdPath));
    if (failed) {
        model_.setBanner(failed->code == platform::kPromptCancelled
                             ? QStringLiteral("Service start cancelled.")
                             : QStringLiteral("Could not start WardletD service: ") +
                                   failed->message);
        co_return;
    }
    model_.setBanner(QStringLiteral("Starting WardletD service…"));
    // Success sets no banner here; the probe that got an answer has already cleared it.
    if (co_await awaitLocalAPI()) co_return;
    model_.setBanner(QStringLiteral(
        "WardletD service installed but did not respond. Check /var/log/wardletd.err"));
}

QCoro::Task<std::optional<platform::ScriptFailure>> ServiceLifecycle::runPrivilegedScript(
    QString script) {
    // A new UUID in each name keeps runs apart, so the removal at the end of one cannot take the
    // script of another.
    const QString file = QDir(tempDir_).filePath(
        QStringLiteral("wardlet-cleanup-") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
        QStringLiteral(".sh"));
    const QByteArray text = script.toUtf8();
    // QSaveFile writes under a temporary name and renames on commit(), so a failed or short write
    // leaves no partial script at this path.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
        co_return platform::ScriptFailure{static_cast<int>(out.error()), out.errorString()};
    QFile written(file);
    if (!written.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        const platform::ScriptFailure failure{static_cast<int>(written.error()),
                                              written.errorString()};
        written.remove();
        co_return failure;
    }
    // Hashed from the text in memory, not read back from the file, so a file changed since would
    // no longer match the digest handed to the runner.
    const QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
    auto result = co_await runner_.run(file, digest);
    // The file has to stay until the runner has returned, and goes whatever the outcome.
    QFile::remove(file);
    co_return result;
}

QCoro::Task<> ServiceLifecycle::unregisterBundledDaemons() {
    // Neither result is looked at, so the second job gets its turn whatever became of the first.
    co_await registry_.unregisterService(QString::fromLatin1(kServiceJob));
    co_await registry_.unregisterService(QString::fromLatin1(kPFJob));
}

}  // namespace wardlet::app::model
