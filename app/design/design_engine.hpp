#pragma once

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

// The design module is a static plugin: a test that imports it links the plugin
// and names it once.
Q_IMPORT_QML_PLUGIN(Wardlet_DesignPlugin)

namespace wardlet::app::design::testing {

// An engine that finds Wardlet.Design in the application's resources.
inline void addDesignImports(QQmlEngine& engine) { engine.addImportPath(QStringLiteral("qrc:/")); }

}  // namespace wardlet::app::design::testing
