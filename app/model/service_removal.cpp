// Taking the daemon down again: stop, restore the system's defaults, and
// uninstall the app.
#include <QFile>
#include <iostream>

#include "model/app_model.hpp"
#include "model/service_lifecycle.hpp"

namespace wardlet::app::model {

// Clears the local net whatever the script's outcome. Unlike the other two methods here it sets no
// banner and returns no result.
QCoro::Task<> ServiceLifecycle::stopLocalService() {
    co_await model_.setNetworkAsync(false, false, QString());
    co_await unregisterBundledDaemons();
    // With no installed job file the privileged script is skipped. When it does run, its result is
    // discarded, so a cancelled prompt still ends with the local net cleared.
    if (QFile::exists(root_.at(kInstalledJobFile)))
        (void)co_await runPrivilegedScript(stopScript(root_));
    model_.setLocalNet(std::nullopt);
}

QCoro::Task<bool> ServiceLifecycle::restoreSystemDefaults() {
    co_await model_.setNetworkAsync(false, false, std::nullopt);
    co_await unregisterBundledDaemons();
    // The same script serves uninstall, which passes true and purgeData for these two flags.
    const auto failed = co_await runPrivilegedScript(rootCleanupShellScript(root_, false, false));
    // A value here means failure. The early return leaves the local net, helper and link as they
    // were, though the network step and the unregistering have already run.
    if (failed) {
        model_.setBanner(failed->code == platform::kPromptCancelled
                             ? QStringLiteral("Restore cancelled.")
                             : QStringLiteral("Could not restore system defaults: ") +
                                   failed->message);
        co_return false;
    }
    model_.setLocalNet(std::nullopt);
    model_.setHelper(std::nullopt);
    model_.setLink({Link::Kind::unreachable});
    model_.setBanner(QStringLiteral(
        "System defaults restored. All PF rules, /etc/pf.conf edits, DNS settings, and background "
        "services have been reverted. Click Start service to enable Wardlet again."));
    // Detection comes after the resets, so what it finds is not overwritten by them.
    co_await model_.detectLocal();
    co_return true;
}

QCoro::Task<bool> ServiceLifecycle::uninstallWardlet(bool purgeData) {
    co_await model_.setNetworkAsync(false, false, std::nullopt);
    co_await unregisterBundledDaemons();
    const auto failed =
        co_await runPrivilegedScript(rootCleanupShellScript(root_, true, purgeData));
    if (failed) {
        model_.setBanner(failed->code == platform::kPromptCancelled
                             ? QStringLiteral("Uninstall cancelled.")
                             : QStringLiteral("Could not uninstall Wardlet: ") + failed->message);
        co_return false;
    }
    // Reached only once the script has succeeded, so a cancelled uninstall keeps tokens and
    // settings.
    if (purgeData) {
        // The saved servers' tokens go with them.
        const QList<api::KnownServer> saved = model_.known();
        // Walks a local copy, because the loop suspends at each store and the model's own list may
        // change meanwhile.
        for (const api::KnownServer& server : saved) {
            // A token the keychain keeps is no reason to keep the app.
            const Status removed = co_await model_.tokens().store(server.id, std::nullopt);
            if (!removed) std::cerr << removed.error().message() << std::endl;
        }
        settings_.clear();
        // Writes the cleared settings out before the quit below.
        settings_.sync();
    }
    if (quit_) quit_();
    co_return true;
}

}  // namespace wardlet::app::model
