// Installing, stopping, restoring and uninstalling the service on this
// machine: not yet available, so each step leaves the system as it is and
// says so.
#include "model/app_model.hpp"

namespace wardlet::app::model {

namespace {

constexpr char kNotAvailable[] = "Managing the local service is not available in this build.";

}  // namespace

void AppModel::installHelper() {
    if (recorded("installHelper", {})) return;
    (void)installHelperAsync();
}

QCoro::Task<> AppModel::installHelperAsync() {
    setBanner(QString::fromLatin1(kNotAvailable));
    co_return;
}

QCoro::Task<> AppModel::stopLocalServiceAsync() {
    setBanner(QString::fromLatin1(kNotAvailable));
    co_return;
}

QCoro::Task<bool> AppModel::restoreSystemDefaultsAsync() {
    setBanner(QString::fromLatin1(kNotAvailable));
    co_return false;
}

QCoro::Task<bool> AppModel::uninstallWardletAsync(bool) {
    setBanner(QString::fromLatin1(kNotAvailable));
    co_return false;
}

}  // namespace wardlet::app::model
