// The design's Qt Quick Tests: the static Wardlet.Design plugin, the Basic
// style, and the module found in the application's resources.
#include "design/design_style.hpp"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Wardlet_DesignPlugin)

class DesignTestSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { wardlet::app::design::useDesignStyle(); }
    void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
};

QUICK_TEST_MAIN_WITH_SETUP(design, DesignTestSetup)
#include "quick_test_main.moc"
