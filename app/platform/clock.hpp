#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>

namespace wardlet::app::platform {

// One pending alarm: rings once when its time comes. Destroying it first
// cancels it.
class Alarm : public QObject {
    Q_OBJECT

  signals:
    void rang();
};

// The app's timers behind an interface, so deadlines and the poll loop's
// pauses run on virtual time in tests. Alarms ring on the thread that set
// them (the main thread).
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::unique_ptr<Alarm> after(std::chrono::milliseconds delay) = 0;
    // The wall-clock time, in UTC: what the ages of query rows count from.
    virtual QDateTime now() const = 0;
};

// Real time, through QTimer.
class SystemClock final : public Clock {
  public:
    std::unique_ptr<Alarm> after(std::chrono::milliseconds delay) override;
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

// Resumes after delay on the given clock.
QCoro::Task<> sleep(Clock& clock, std::chrono::milliseconds delay);

}  // namespace wardlet::app::platform
