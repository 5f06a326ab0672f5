// Installing, stopping, restoring and uninstalling the service on this
// machine, as the model's actions; a model built without the lifecycle says
// they are unavailable.
#include "model/service_lifecycle.hpp"

#include <QDir>

#include "model/app_model.hpp"

namespace wardlet::app::model {

namespace {

constexpr char kNotAvailable[] = "Managing the local service is not available in this build.";

}  // namespace

QString bundlePathFrom(const QSettings& settings, const QString& executableDir) {
    const QString set = settings.value(QString::fromLatin1(kBundlePathKey)).toString();
    // An empty setting counts as unset.
    if (!set.isEmpty()) return set;
    QDir dir(executableDir);
    // Inside a bundle, two steps up lead from WardletD.app/Contents/MacOS to WardletD.app. cd()
    // fails when that folder does not exist; the executable's own folder is then the answer, as it
    // is outside a bundle.
    if (executableDir.endsWith(QLatin1String("/Contents/MacOS")) && dir.cd(QStringLiteral("../..")))
        return dir.absolutePath();
    return executableDir;
}

// Here, where ServiceLifecycle is complete.
AppModel::~AppModel() = default;

QCoro::Task<> AppModel::syncHelperTarget() {
    // Without local_ there is nothing to synchronise, and the task ends at once.
    if (local_) co_await local_->syncHelperTarget();
}

void AppModel::installHelper() {
    // When recorded() returns true the action stops here. Otherwise the task below is started and
    // dropped: a QCoro task begins at once and runs on without its owner, with the banner showing
    // its outcome.
    if (recorded("installHelper", {})) return;
    (void)installHelperAsync();
}

QCoro::Task<> AppModel::installHelperAsync() {
    if (!lifecycle_) {
        setBanner(QString::fromLatin1(kNotAvailable));
        co_return;
    }
    co_await lifecycle_->installHelperAsync();
}

QCoro::Task<> AppModel::stopLocalServiceAsync() {
    if (!lifecycle_) {
        setBanner(QString::fromLatin1(kNotAvailable));
        co_return;
    }
    co_await lifecycle_->stopLocalService();
}

QCoro::Task<bool> AppModel::restoreSystemDefaultsAsync() {
    // false stands both for a missing lifecycle and for a failed restore; the banner tells them
    // apart.
    if (!lifecycle_) {
        setBanner(QString::fromLatin1(kNotAvailable));
        co_return false;
    }
    co_return co_await lifecycle_->restoreSystemDefaults();
}

QCoro::Task<bool> AppModel::uninstallWardletAsync(bool purgeData) {
    if (!lifecycle_) {
        setBanner(QString::fromLatin1(kNotAvailable));
        co_return false;
    }
    co_return co_await lifecycle_->uninstallWardlet(purgeData);
}

}  // namespace wardlet::app::model
