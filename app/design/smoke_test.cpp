/*
 * Loads the QML files of the design module from the application's resources, shows the visual ones
 * in a window and fails on any warning. Warnings come by two routes, the Qt message handler and
 * the engine's own signal, and both append to one list that a test clears before it acts and
 * checks afterwards. Further tests hold the icon names against the picture files and expect a
 * warning for an unknown name.
 */
#include "design/design_engine.hpp"

#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace wardlet::app::design {
namespace {

const QString kModuleDir = QStringLiteral(":/Wardlet/Design");

// Global because a Qt message handler is a plain function and cannot carry a pointer to the test.
QStringList captured;

void capture(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Debug and info messages are dropped: they neither fail a test nor get printed while this
    // handler is installed.
    if (type != QtDebugMsg && type != QtInfoMsg) captured.append(message);
}

// What the types that require properties are given here; each is also drawn
// with real values by the gallery.
QVariantMap requiredProperties(const QString& type) {
    static const QMap<QString, QVariantMap> table = {
        {"PrimaryButtonBody", {{"color", QColor("#34D399")}, {"hovered", false}}},
        {"SecondaryButtonBody", {{"hovered", false}}},
        {"PillButtonBody", {{"tint", QColor("#34D399")}, {"selected", true}, {"hovered", false}}},
        {"TonalButtonBody", {{"color", QColor("#38BDF8")}, {"radius", 11}, {"hovered", false}, {"pressed", false}}},
        {"IconButtonBody", {{"tint", QColor("#FFFFFF")}, {"hovered", false}, {"pressed", false}}},
    };
    // A type that is not in the table gets an empty map, so a type with a new required property
    // fails to be created until it has a row here.
    return table.value(type);
}

}  // namespace

class SmokeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        testing::addDesignImports(engine_);
        // Otherwise the engine would also send its warnings through the message handler, and one
        // warning would be captured twice.
        engine_.setOutputWarningsToStandardError(false);
        connect(&engine_, &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
            for (const QQmlError& w : warnings) captured.append(w.toString());
        });
        QVERIFY(QDir(kModuleDir).exists());
    }

    void everyFileLoadsAndShowsWithoutWarnings_data() {
        QTest::addColumn<QString>("type");
        const QStringList files = QDir(kModuleDir).entryList({"*.qml"}, QDir::Files, QDir::Name);
        // Guards against a module that lost its files: with few or no rows the test would pass
        // without having checked much.
        QVERIFY(files.size() > 30);
        for (const QString& file : files) QTest::newRow(qPrintable(file)) << QFileInfo(file).baseName();
    }
    void everyFileLoadsAndShowsWithoutWarnings() {
        QFETCH(QString, type);
        captured.clear();
        // Installed before the component is built, so warnings from compiling the file count too.
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        QQmlComponent component(&engine_, QUrl("qrc:/Wardlet/Design/" + type + ".qml"));
        const bool ready = component.status() == QQmlComponent::Ready;
        const QString errors = component.errorString();
        std::unique_ptr<QObject> object;
        QQuickWindow window;
        if (ready && type != "Tokens") {  // the singleton is made by its first use
            object.reset(component.createWithInitialProperties(requiredProperties(type)));
            if (auto* item = qobject_cast<QQuickItem*>(object.get())) {
                // This sets the visual parent only; `object` still owns the item and deletes it.
                item->setParentItem(window.contentItem());
                window.resize(1120, 740);
                window.show();
                // Some warnings appear only once the item is on screen, so the event loop runs a
                // little longer.
                if (QTest::qWaitForWindowExposed(&window)) QTest::qWait(60);
            }
        }
        // Restored before the checks, because a failing QVERIFY2 returns at once and would leave
        // the capturing handler installed for later tests.
        qInstallMessageHandler(previous);
        QVERIFY2(ready, qPrintable(errors));
        if (type != "Tokens") QVERIFY2(object, qPrintable(component.errorString()));
        QVERIFY2(captured.isEmpty(), qPrintable(captured.join('\n')));
    }

    // Every symbol name the icon knows has its picture, and every picture a name.
    void iconNamesMatchTheirPictures() {
        QQmlComponent component(&engine_);
        component.setData("import Wardlet.Design\nIcon {}", {});
        std::unique_ptr<QObject> icon(component.create());
        QVERIFY2(icon, qPrintable(component.errorString()));
        QStringList names = icon->property("knownNames").toStringList();
        QStringList files;
        for (const QString& f : QDir(kModuleDir + "/icons").entryList({"*.svg"}, QDir::Files, QDir::Name))
            files.append(f.chopped(4));
        // Sorting makes the order of declaration irrelevant, while a name listed twice still fails
        // the comparison.
        names.sort();
        files.sort();
        QCOMPARE(names, files);
    }

    void unknownIconNameWarns() {
        QQmlComponent component(&engine_);
        component.setData("import Wardlet.Design\nIcon { name: \"shield.sparkle\" }", {});
        captured.clear();
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        std::unique_ptr<QObject> icon(component.create());
        qInstallMessageHandler(previous);
        QVERIFY(icon);
        QCOMPARE(icon->property("known").toBool(), false);
        // Exactly one: silence would hide a mistyped name, and a second warning would mean the
        // lookup complains twice.
        QVERIFY2(captured.size() == 1, qPrintable(captured.join('\n')));
        QVERIFY(captured.first().contains("shield.sparkle"));
    }

private:
    // Shared by the tests, so a QML singleton made for one row lives on in the later ones.
    QQmlEngine engine_;
};

}  // namespace wardlet::app::design

QTEST_MAIN(wardlet::app::design::SmokeTest)
#include "smoke_test.moc"
