/*
 * Stands in for the real local steps and does nothing on its own. Each override adds its name to
 * one shared list before anything else, so a test reads both which steps ran and in what order
 * they began. Two hooks, a delay and a callback, let a test shape the steps further.
 */
#pragma once

#include <qcoro/qcorotask.h>

#include <QStringList>
#include <chrono>
#include <functional>

#include "model/local_steps.hpp"
#include "platform/clock.hpp"

namespace wardlet::app::model {

// Records every local step; detectLocal may take virtual time, and a test
// may give refreshLocalNet what the daemon's answer would change.
class RecordingLocalSteps final : public LocalSteps {
  public:
    explicit RecordingLocalSteps(platform::Clock& clock) : clock_(clock) {}

    QCoro::Task<> detectLocal() override {
        calls << "detectLocal";
        // At the default 0 no alarm is set and the step ends without suspending; otherwise it
        // stays pending until the clock has advanced by detectTakes.
        if (detectTakes > std::chrono::milliseconds(0)) co_await platform::sleep(clock_, detectTakes);
    }
    QCoro::Task<> probeLocal() override {
        calls << "probeLocal";
        co_return;
    }
    QCoro::Task<> refreshHelper() override {
        calls << "refreshHelper";
        co_return;
    }
    QCoro::Task<> syncHelperTarget() override {
        calls << "syncHelperTarget";
        co_return;
    }
    QCoro::Task<> refreshLocalNet(api::ServerClient client) override {
        // The entry carries the token: "refreshLocalNet abc" for token "abc", "refreshLocalNet -"
        // when there is none.
        calls << "refreshLocalNet " + client.token.value_or("-");
        if (onRefreshLocalNet) onRefreshLocalNet();
        co_return;
    }
    QCoro::Task<> refreshLocalStatus() override {
        calls << "refreshLocalStatus";
        co_return;
    }

    QStringList calls;
    std::chrono::milliseconds detectTakes{0};
    std::function<void()> onRefreshLocalNet;

  private:
    platform::Clock& clock_;
};

}  // namespace wardlet::app::model
