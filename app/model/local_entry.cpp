// AppModel's entry points for the daemon on this machine.
#include "model/app_model.hpp"
#include "model/local_notes.hpp"

namespace wardlet::app::model {

QCoro::Task<> AppModel::detectLocal() {
    if (local_) co_await local_->detectLocal();
}

QCoro::Task<> AppModel::connectLocalAsync(bool pf) {
    if (local_) co_await local_->connectLocal(pf);
}

bool AppModel::needsLocalSetup() const {
    return model::needsLocalSetup(s_, localState_, setupDismissed_);
}

void AppModel::watchLocalSetup() {
    // Taken before the signals are connected, so the first recheck compares with the answer as it
    // stood at this call.
    announcedLocalSetup_ = needsLocalSetup();
    auto recheck = [this] {
        // The watched signals may fire without altering the answer. Two changes that both leave it
        // true emit nothing; the first that makes it false emits once.
        if (const bool now = needsLocalSetup(); now != announcedLocalSetup_) {
            announcedLocalSetup_ = now;
            emit needsLocalSetupChanged();
        }
    };
    for (auto changed : {&AppModel::localStateChanged, &AppModel::setupDismissedChanged,
                         &AppModel::linkChanged, &AppModel::serverChanged})
        QObject::connect(this, changed, this, recheck);
}

}  // namespace wardlet::app::model
