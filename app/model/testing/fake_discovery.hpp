#pragma once

#include <QStringList>

#include "model/discovery.hpp"

namespace wardlet::app::model {

// Discovery without a network: the test says what was found or what failed,
// and the callbacks run at once.
class FakeDiscovery final : public Discovery {
  public:
    void setCallbacks(OnChange onChange, OnError onError) override {
        onChange_ = std::move(onChange);
        onError_ = std::move(onError);
    }
    void start() override { calls << "start"; }
    void restart() override {
        calls << "restart";
        report({});
    }

    void report(const QList<api::FoundServer>& servers) {
        if (onChange_) onChange_(servers);
    }
    void fail(std::optional<QString> text) {
        if (onError_) onError_(std::move(text));
    }

    QStringList calls;

  private:
    OnChange onChange_;
    OnError onError_;
};

}  // namespace wardlet::app::model
