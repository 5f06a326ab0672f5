#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace wardlet::app::design {

// The colour theme: which case, its gradient pairs, its accent and the style
// sheet that recolours the embedded dashboard. The statics are the values;
// an instance is the theme one QML subtree draws in (a window root's stored
// theme, or a theme tile's own).
class WardletTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Case value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QString rawValue READ rawValue NOTIFY valueChanged)
    Q_PROPERTY(QVariantList background READ backgroundList NOTIFY valueChanged)
    Q_PROPERTY(QVariantList primaryColors READ primaryList NOTIFY valueChanged)
    Q_PROPERTY(QVariantList secondaryColors READ secondaryList NOTIFY valueChanged)
    Q_PROPERTY(QColor accent READ accentColor NOTIFY valueChanged)
    Q_PROPERTY(QString webThemeCSS READ css NOTIFY valueChanged)
    Q_PROPERTY(QStringList allRawValues READ allRawValues CONSTANT)

public:
    enum Case { Aurora, Sunset, Neon, Graphite };
    Q_ENUM(Case)

    static constexpr std::array<Case, 4> allCases{Aurora, Sunset, Neon, Graphite};

    // Exact, case-sensitive: other capitals, blanks or the empty text give none.
    static std::optional<Case> fromRawValue(QStringView raw);
    // The fallback every caller in the app uses.
    static Case fromRawValueOrAurora(QStringView raw) { return fromRawValue(raw).value_or(Aurora); }
    static QString rawValue(Case c);
    static QList<QColor> background(Case c);
    static QList<QColor> primaryColors(Case c);
    static QList<QColor> secondaryColors(Case c);
    static QColor accent(Case c);
    static QString webThemeCSS(Case c);

    explicit WardletTheme(QObject* parent = nullptr) : QObject(parent) {}

    Case value() const { return value_; }
    void setValue(Case c);
    QString rawValue() const { return rawValue(value_); }
    QColor accentColor() const { return accent(value_); }
    QString css() const { return webThemeCSS(value_); }
    static QStringList allRawValues();

    // The case for a stored name, or -1 when the name is no theme.
    Q_INVOKABLE int caseOf(const QString& raw) const;

signals:
    void valueChanged();

private:
    QVariantList backgroundList() const;
    QVariantList primaryList() const;
    QVariantList secondaryList() const;

    Case value_ = Aurora;
};

}  // namespace wardlet::app::design
