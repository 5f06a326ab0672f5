// The views' Qt Quick Tests: the design style, the app's QML modules, and a
// fresh `fixture` (the recording AppModel) for every test file's engine.
#include "design/design_engine.hpp"
#include "design/design_style.hpp"
#include "shell/shell.hpp"
#include "views/testing/views_fixture.hpp"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

class ViewsTestSetup : public QObject {
    Q_OBJECT

  public:
    // Before the application exists, as the Dashboard's web view needs.
    ViewsTestSetup() { QtWebEngineQuick::initialize(); }

  public slots:
    void applicationAvailable() { wardlet::app::design::useDesignStyle(); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->addImportPath(QString::fromLatin1(wardlet::app::shell::kAppQmlImportPath));
        engine->rootContext()->setContextProperty(
            QStringLiteral("fixture"), new wardlet::app::views::testing::ViewsFixture(engine));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(views, ViewsTestSetup)
#include "quick_test_main.moc"
