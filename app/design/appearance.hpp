#pragma once

#include "design/wardlet_theme.hpp"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace wardlet::app::design {

// The one owner of the stored appearance settings. QSettings has no change
// signal, so both windows read the theme from here, and the appearance card
// writes it here; every engine gets the same process-wide instance.
class Appearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The stored raw value of "wardletTheme", as written (possibly no theme).
    Q_PROPERTY(QString themeName READ themeName WRITE setThemeName NOTIFY themeChanged)
    // The stored theme, aurora when the stored name is none.
    Q_PROPERTY(wardlet::app::design::WardletTheme* theme READ theme CONSTANT)
    // Ours: the backdrop and dots hold still, springs and fades are instant.
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    static constexpr const char* kThemeKey = "wardletTheme";
    static constexpr const char* kReduceMotionKey = "reduceMotion";
    static constexpr const char* kReduceMotionVariable = "WARDLET_REDUCE_MOTION";

    static Appearance* instance();
    static Appearance* create(QQmlEngine*, QJSEngine*);

    QString themeName() const { return themeName_; }
    void setThemeName(const QString& name);
    WardletTheme* theme() { return &theme_; }
    bool reduceMotion() const { return reduceMotion_; }

    // Reads the stored values again (after another writer changed them).
    void reload();

signals:
    void themeChanged();
    void reduceMotionChanged();

private:
    explicit Appearance(QObject* parent);

    QString themeName_;
    WardletTheme theme_;
    bool reduceMotion_ = false;
};

}  // namespace wardlet::app::design
