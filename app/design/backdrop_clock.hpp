#pragma once

#include "base/clock.hpp"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace wardlet::app::design {

// The backdrop's time: seconds since 1 January 2001, 00:00:00 UTC, read from a
// base::Clock so that pictures and tests can freeze it. Every window reads the
// same clock, so two backdrops show their glows at the same offsets.
class BackdropClock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // 2001-01-01T00:00:00Z as Unix seconds.
    static constexpr qint64 kReferenceUnixSeconds = 978'307'200;

    static BackdropClock* instance();
    static BackdropClock* create(QQmlEngine*, QJSEngine*);

    // The clock read from now on; it must outlive its use here.
    void setClock(const base::Clock& clock) { clock_ = &clock; }

    Q_INVOKABLE double referenceSeconds() const;

private:
    explicit BackdropClock(QObject* parent);

    const base::Clock* clock_;
};

}  // namespace wardlet::app::design
