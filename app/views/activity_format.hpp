#pragma once

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace wardlet::app::views {

// formatCount, relativeTime and the summary's two percentages for QML. The time an age counts to is the
// caller's (the model's `now`, which the app's clock gives), so a binding
// on it is redrawn whenever the model publishes a new now.
class ActivityFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit ActivityFormat(QObject* parent = nullptr) : QObject(parent) {}

    // In the user's locale unless given one (Qt.locale("de_DE")).
    Q_INVOKABLE QString formatCount(qint64 n) const;
    Q_INVOKABLE QString formatCount(qint64 n, const QLocale& locale) const;
    Q_INVOKABLE QString relativeTime(const QString& time, const QDateTime& now) const;
    // cached of total as a whole percentage ("75%"), "0%" without queries.
    Q_INVOKABLE QString cacheHit(qint64 cached, qint64 total) const;
    // The block rate as received, one decimal: "150.0% blocked".
    Q_INVOKABLE QString blockRate(double percent) const;
};

}  // namespace wardlet::app::views
