// The windows load cleanly offscreen, and the shell opens, centres and
// reopens them around the one model.
#include "shell/shell.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"

namespace wardlet::app::shell {

class ShellTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    platform::FakeClock clock;
    api::Http http{clock};
    platform::FakeKeychain keychain;
    std::unique_ptr<QSettings> settings;
    // Declared last and so destroyed first, before the settings, clock, http and keychain it was
    // given.
    std::unique_ptr<model::AppModel> model;

  private slots:
    // Qt Test calls this before each test function, so each one starts with a new model; the
    // temporary folder and the fakes are shared by all of them.
    void init() {
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        settings->setValue(model::kDataDirectoryKey, dir.path());
        model = std::make_unique<model::AppModel>(
            model::AppModel::Deps{*settings, clock, http, keychain});
    }

    void everyQmlFileLoads() {
        // A component can be Ready and still warn while its bindings run, so any warning fails the
        // test too.
        QTest::failOnWarning(QRegularExpression(".*"));
        // The names come from the source tree but the files are loaded from the resources, so a
        // QML file left out of the resources fails here.
        const QDir folder(qEnvironmentVariable("WARDLET_SOURCE_DIR") + "/app/shell");
        const auto files = folder.entryList({"*.qml"}, QDir::Files);
        // With a wrong source folder the list would be empty and the loop below would pass without
        // checking anything.
        QVERIFY(files.size() >= 2);
        for (const QString& file : files) {
            QQmlEngine engine;
            engine.addImportPath(kAppQmlImportPath);
            engine.addImportPath(kDesignQmlImportPath);
            QQmlComponent component(&engine, QUrl(kShellQmlPrefix + file));
            QVERIFY2(component.status() == QQmlComponent::Ready,
                     qPrintable(file + ": " + component.errorString()));
            // Passes the model the same way as Shell::make(). The object is declared after the
            // engine and component, so it is destroyed before them.
            std::unique_ptr<QObject> made(component.createWithInitialProperties(
                {{"model", QVariant::fromValue(model.get())}}));
            QVERIFY2(made, qPrintable(file));
        }
    }

    void mainWindowCentredAndReopened() {
        QQmlEngine engine;
        Shell shell(engine, *model);
        // Either answer is accepted, depending on whether the platform running the test offers a
        // tray.
        QCOMPARE(QGuiApplication::quitOnLastWindowClosed(),
                 !QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(!shell.tray().icon().isNull());
        QVERIFY(shell.openMainWindow());
        QQuickWindow* main = shell.mainWindow();
        QCOMPARE(main->title(), QString("WardletD"));
        QCOMPARE(main->size(), QSize(1120, 740));
        const QRect free = main->screen()->availableGeometry();
        // Centred to within the platform's frame margins.
        const QPoint off = main->geometry().center() - free.center();
        QVERIFY2(qAbs(off.x()) <= 2 && qAbs(off.y()) <= 2,
                 qPrintable(QStringLiteral("%1,%2").arg(off.x()).arg(off.y())));
        QCOMPARE(main->property("model").value<model::AppModel*>(), model.get());

        main->close();
        // close() hides the window, which only schedules its deletion; the event loop has to run
        // before the shell's pointer turns null.
        QTRY_VERIFY(!shell.mainWindow());
        QVERIFY(shell.openMainWindow());
        QVERIFY(shell.mainWindow()->isVisible());
        QCOMPARE(shell.mainWindow()->property("model").value<model::AppModel*>(), model.get());
        QCOMPARE(shell.menu().actions().size(), 2);
        QCOMPARE(shell.menu().actions()[0]->text(), QString("Open Wardlet Window…"));
        QCOMPARE(shell.menu().actions()[0]->shortcut(), QKeySequence("Ctrl+O"));
        QCOMPARE(shell.menu().actions()[1]->text(), QString("Quit Wardlet"));
        QCOMPARE(shell.menu().actions()[1]->shortcut(), QKeySequence("Ctrl+Q"));
    }

    void settingsFromTheMainWindow() {
        QQmlEngine engine;
        Shell shell(engine, *model);
        QVERIFY(shell.openMainWindow());
        QVERIFY(!shell.settingsWindow());
        // Emits the window's signal by name. The connection is direct, as both objects live in one
        // thread, so the settings window exists when the call returns.
        QMetaObject::invokeMethod(shell.mainWindow(), "settingsRequested");
        QVERIFY(shell.settingsWindow());
        QVERIFY(shell.settingsWindow()->isVisible());
    }
};

}  // namespace wardlet::app::shell

QTEST_MAIN(wardlet::app::shell::ShellTest)
#include "shell_test.moc"
