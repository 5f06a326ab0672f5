/*
 * Keeps one process-wide copy of the theme name and the reduced-motion flag, read from QSettings
 * on construction and on reload(). A new theme name is written through to the store, and the
 * signals make bindings read again.
 */
#include "design/appearance.hpp"

#include <QCoreApplication>
#include <QJSEngine>
#include <QSettings>

namespace wardlet::app::design {

Appearance::Appearance(QObject* parent) : QObject(parent) { reload(); }

Appearance* Appearance::instance() {
    // Parented to the application, so it goes with it.
    static Appearance* const shared = new Appearance(QCoreApplication::instance());
    return shared;
}

Appearance* Appearance::create(QQmlEngine*, QJSEngine*) {
    Appearance* a = instance();
    // Without this the QML engine could take ownership and delete an instance that other engines
    // still use.
    QJSEngine::setObjectOwnership(a, QJSEngine::CppOwnership);
    return a;
}

void Appearance::reload() {
    const QSettings settings;
    themeName_ = settings.value(kThemeKey, WardletTheme::rawValue(WardletTheme::Aurora)).toString();
    theme_.setValue(WardletTheme::fromRawValueOrAurora(themeName_));
    // The variable can only switch reduced motion on: any value but "1" leaves the stored setting
    // to decide.
    reduceMotion_ = qEnvironmentVariable(kReduceMotionVariable) == QLatin1String("1") ||
                    settings.value(kReduceMotionKey, false).toBool();
    emit themeChanged();
    emit reduceMotionChanged();
}

void Appearance::setThemeName(const QString& name) {
    if (name == themeName_) return;
    themeName_ = name;
    QSettings().setValue(kThemeKey, name);
    theme_.setValue(WardletTheme::fromRawValueOrAurora(name));
    emit themeChanged();
}

}  // namespace wardlet::app::design
