// Every QML file of the views loads cleanly offscreen, each in a window as in
// the app, given only the model in a fixture state.
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "design/design_engine.hpp"
#include "views/testing/views_fixture.hpp"

namespace wardlet::app::views {

namespace {

constexpr char kViewsPrefix[] = "qrc:/qt/qml/Wardlet/Views/";

}  // namespace

class ViewsTest : public QObject {
    Q_OBJECT

    testing::ViewsFixture fixture;
    QQmlEngine engine;
    QQuickWindow window;

    std::unique_ptr<QObject> make(const QString& file) {
        QQmlComponent component(&engine, QUrl(kViewsPrefix + file));
        if (component.status() != QQmlComponent::Ready) {
            qWarning("%s: %s", qPrintable(file), qPrintable(component.errorString()));
            return {};
        }
        std::unique_ptr<QObject> made(component.beginCreate(engine.rootContext()));
        if (!made) return {};
        component.setInitialProperties(made.get(), {{"model", QVariant::fromValue(fixture.model())}});
        if (auto* item = qobject_cast<QQuickItem*>(made.get()))
            item->setParentItem(window.contentItem());
        component.completeCreate();
        return made;
    }

  private slots:
    // The app's modules and the design module, where the app's resources
    // keep them. Qt WebEngine's start-up lines (its types' registration, no
    // GPU offscreen) come once, here, before the tests fail on any warning.
    void initTestCase() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        design::testing::addDesignImports(engine);
        QQmlComponent web(&engine);
        web.setData("import QtWebEngine\nWebEngineView {}", QUrl());
        QVERIFY2(std::unique_ptr<QObject>(web.create()), qPrintable(web.errorString()));
    }

    void init() {
        QTest::failOnWarning(QRegularExpression(".*"));
        fixture.reset();
        model::AppModel& m = *fixture.model();
        m.setKnown({{"s1", "<b>Office</b>", "http://192.0.2.10:8553"},
                    {"s2", "Lab", "http://192.0.2.20:8553"}});
        m.setSelectedID("s1");
        m.setLink(model::Link{model::Link::Kind::ready});
        m.setBlocking(api::BlockingState{.enabled = true});
        m.setRules({{42, "<i>ads.example</i>", "deny", false}, {7, "ok.example", "allow", true}});
        m.setHelper(api::HelperStatus{.enabled = false});
    }

    void everyQmlFileLoads() {
        const QDir folder(qEnvironmentVariable("WARDLET_SOURCE_DIR") + "/app/views");
        const auto files = folder.entryList({"*.qml"}, QDir::Files);
        QVERIFY(files.size() >= 8);
        for (const QString& file : files) QVERIFY2(make(file), qPrintable(file));
    }
};

}  // namespace wardlet::app::views

// The Dashboard's web view needs Qt WebEngine set up before the application.
int main(int argc, char** argv) {
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    wardlet::app::views::ViewsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "views_test.moc"
