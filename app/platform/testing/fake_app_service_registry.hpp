#pragma once

#include <QMap>
#include <QStringList>

#include "platform/app_service_registry.hpp"

namespace wardlet::app::platform {

// A registration told what to answer: each job's status (not registered when
// unset), what register() does, and the team; every call is recorded as
// "status <name>", "register <name>", "unregister <name>", "openLoginItems".
class FakeAppServiceRegistry final : public AppServiceRegistry {
  public:
    ServiceStatus status(const QString& name) override {
        calls << "status " + name;
        return statuses.value(name, ServiceStatus::notRegistered);
    }
    std::optional<RegistryError> registerService(const QString& name) override {
        calls << "register " + name;
        if (registerError) {
            if (statusAfterFailedRegister) statuses[name] = *statusAfterFailedRegister;
            return registerError;
        }
        statuses[name] = statusAfterRegister;
        return std::nullopt;
    }
    QCoro::Task<> unregisterService(const QString& name) override {
        calls << "unregister " + name;
        statuses[name] = ServiceStatus::notRegistered;
        co_return;
    }
    void openLoginItems() override { calls << "openLoginItems"; }
    bool hasTeamIdentifier() override { return team; }

    QMap<QString, ServiceStatus> statuses;
    ServiceStatus statusAfterRegister = ServiceStatus::enabled;
    std::optional<RegistryError> registerError;
    std::optional<ServiceStatus> statusAfterFailedRegister;
    bool team = true;
    QStringList calls;
};

}  // namespace wardlet::app::platform
