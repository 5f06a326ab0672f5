/*
 * Builds the real clock's alarms on QTimer and lets a coroutine wait on an alarm from whichever
 * clock it is given.
 */
#include "platform/clock.hpp"

#include <qcoro/qcorosignal.h>

namespace wardlet::app::platform {

std::unique_ptr<Alarm> SystemClock::after(std::chrono::milliseconds delay) {
    auto alarm = std::make_unique<Alarm>();
    // The alarm is the timer's parent, so destroying the alarm also deletes the timer and nothing
    // rings.
    auto* timer = new QTimer(alarm.get());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, alarm.get(), &Alarm::rang);
    timer->start(delay);
    return alarm;
}

QCoro::Task<> sleep(Clock& clock, std::chrono::milliseconds delay) {
    auto alarm = clock.after(delay);
    co_await qCoro(alarm.get(), &Alarm::rang);
}

}  // namespace wardlet::app::platform
