#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace wardlet::app::design {

// Five colours that stay the same in every theme. Some repeat theme colours by
// value but do not follow the current theme.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor teal READ teal CONSTANT)
    Q_PROPERTY(QColor blue READ blue CONSTANT)
    Q_PROPERTY(QColor coral READ coral CONSTANT)
    Q_PROPERTY(QColor amber READ amber CONSTANT)
    Q_PROPERTY(QColor violet READ violet CONSTANT)

public:
    explicit Theme(QObject* parent = nullptr) : QObject(parent) {}

    static QColor teal();
    static QColor blue();
    static QColor coral();
    static QColor amber();
    static QColor violet();
};

}  // namespace wardlet::app::design
