#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <chrono>
#include <memory>

#include "model/app_model.hpp"
#include "platform/clock.hpp"

namespace wardlet::app::views {

// How long the embedded dashboard may take to load before it is stopped.
inline constexpr std::chrono::seconds kPageLoadLimit{60};

// A page load's time limit on the model's clock (virtual in tests):
// start() arms it anew, stop() disarms it, and `passed` fires once when
// kPageLoadLimit has gone by while armed.
class LoadDeadline : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(wardlet::app::model::AppModel* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(bool armed READ armed NOTIFY armedChanged)

  public:
    using QObject::QObject;

    model::AppModel* model() const { return model_; }
    void setModel(model::AppModel* model);
    bool armed() const { return alarm_ != nullptr; }

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();

  signals:
    void modelChanged();
    void armedChanged();
    void passed();

  private:
    model::AppModel* model_ = nullptr;
    std::unique_ptr<platform::Alarm> alarm_;
};

}  // namespace wardlet::app::views
