/*
 * Turns the time of a replaceable clock into seconds since a fixed reference date, through one
 * instance shared by the QML engines.
 */
#include "design/backdrop_clock.hpp"

#include <QCoreApplication>
#include <QJSEngine>

#include <chrono>

namespace wardlet::app::design {

BackdropClock::BackdropClock(QObject* parent) : QObject(parent), clock_(&base::systemClock()) {}

BackdropClock* BackdropClock::instance() {
    static BackdropClock* const shared = new BackdropClock(QCoreApplication::instance());
    return shared;
}

BackdropClock* BackdropClock::create(QQmlEngine*, QJSEngine*) {
    BackdropClock* c = instance();
    QJSEngine::setObjectOwnership(c, QJSEngine::CppOwnership);
    return c;
}

double BackdropClock::referenceSeconds() const {
    using namespace std::chrono;
    // A double keeps the fraction: a clock at 978307201.5 Unix seconds gives 1.5, and one before
    // the reference date gives a negative number.
    const auto sinceEpoch = duration<double>(clock_->Now().time_since_epoch()).count();
    return sinceEpoch - double(kReferenceUnixSeconds);
}

}  // namespace wardlet::app::design
