#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

namespace wardlet::app::platform {

// The system's registration of launchd jobs shipped inside the app bundle,
// by job description name, and the running app's code signature.
enum class ServiceStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

struct RegistryError {
    int code = 0;
    QString message;
};

class AppServiceRegistry {
  public:
    virtual ~AppServiceRegistry() = default;
    virtual ServiceStatus status(const QString& name) = 0;
    // None on success.
    virtual std::optional<RegistryError> registerService(const QString& name) = 0;
    // Ends once the system has finished; every caller ignores its errors.
    virtual QCoro::Task<> unregisterService(const QString& name) = 0;
    // The Login Items pane of System Settings.
    virtual void openLoginItems() = 0;
    // Whether the running app's signature carries a non-empty team
    // identifier: only then is the registration used.
    virtual bool hasTeamIdentifier() = 0;
};

// Where the system has no such registration: no job is found, registering
// fails, and the app has no team, so the script installs the daemon.
class NoAppServiceRegistry final : public AppServiceRegistry {
  public:
    ServiceStatus status(const QString&) override { return ServiceStatus::notFound; }
    std::optional<RegistryError> registerService(const QString&) override {
        return RegistryError{-1, QStringLiteral("no app-service registration on this system")};
    }
    QCoro::Task<> unregisterService(const QString&) override { co_return; }
    void openLoginItems() override {}
    bool hasTeamIdentifier() override { return false; }
};

}  // namespace wardlet::app::platform
