#pragma once

#include "model/local_steps.hpp"

namespace wardlet::app::model {

// Local steps that do nothing: a test's fake overrides only the steps it
// watches.
class IdleLocalSteps : public LocalSteps {
  public:
    QCoro::Task<> detectLocal() override { co_return; }
    QCoro::Task<> probeLocal() override { co_return; }
    QCoro::Task<> refreshHelper() override { co_return; }
    QCoro::Task<> syncHelperTarget() override { co_return; }
    QCoro::Task<> refreshLocalNet(api::ServerClient) override { co_return; }
    QCoro::Task<> refreshLocalStatus() override { co_return; }
    QCoro::Task<> connectLocal(bool) override { co_return; }
};

}  // namespace wardlet::app::model
