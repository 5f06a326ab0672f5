// The windows load cleanly offscreen, and the shell opens, centres and
// reopens them around the one model.
#include "shell/shell.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "design/design_style.hpp"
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
    std::unique_ptr<model::AppModel> model;

  private slots:
    // As the app does before its first engine.
    void initTestCase() { design::useDesignStyle(); }

    void init() {
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        settings->setValue(model::kDataDirectoryKey, dir.path());
        model = std::make_unique<model::AppModel>(
            model::AppModel::Deps{*settings, clock, http, keychain});
    }

    void everyQmlFileLoads() {
        QTest::failOnWarning(QRegularExpression(".*"));
        const QDir folder(qEnvironmentVariable("WARDLET_SOURCE_DIR") + "/app/shell");
        const auto files = folder.entryList({"*.qml"}, QDir::Files);
        QVERIFY(files.size() >= 2);
        for (const QString& file : files) {
            QQmlEngine engine;
            engine.addImportPath(kAppQmlImportPath);
            engine.addImportPath(kDesignQmlImportPath);
            QQmlComponent component(&engine, QUrl(kShellQmlPrefix + file));
            QVERIFY2(component.status() == QQmlComponent::Ready,
                     qPrintable(file + ": " + component.errorString()));
            std::unique_ptr<QObject> made(component.createWithInitialProperties(
                {{"model", QVariant::fromValue(model.get())}}));
            QVERIFY2(made, qPrintable(file));
        }
    }

    void mainWindowCentredAndReopened() {
        QQmlEngine engine;
        Shell shell(engine, *model);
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
        QTRY_VERIFY(!shell.mainWindow());
        QVERIFY(shell.openMainWindow());
        QVERIFY(shell.mainWindow()->isVisible());
        QCOMPARE(shell.mainWindow()->property("model").value<model::AppModel*>(), model.get());
        // The menu's window item after the status line, and quitting last.
        const QList<QAction*> items = shell.menu().actions();
        QCOMPARE(items[2]->text(), QString("Open Wardlet Window…"));
        QCOMPARE(items[2]->shortcut(), QKeySequence("Ctrl+O"));
        QCOMPARE(items.last()->text(), QString("Quit Wardlet"));
        QCOMPARE(items.last()->shortcut(), QKeySequence("Ctrl+Q"));
        // The root sets the smallest size; the window has no title bar.
        QCOMPARE(shell.mainWindow()->minimumSize(), QSize(920, 660));
        QVERIFY(shell.mainWindow()->flags() & Qt::FramelessWindowHint);
    }

    void settingsFromTheMainWindow() {
        QQmlEngine engine;
        Shell shell(engine, *model);
        QVERIFY(shell.openMainWindow());
        QVERIFY(!shell.settingsWindow());
        QMetaObject::invokeMethod(shell.mainWindow(), "settingsRequested");
        QVERIFY(shell.settingsWindow());
        QVERIFY(shell.settingsWindow()->isVisible());
        // Opened at the root's ideal size, no smaller than its minimum.
        QCOMPARE(shell.settingsWindow()->size(), QSize(780, 720));
        QCOMPARE(shell.settingsWindow()->minimumSize(), QSize(640, 600));
    }
};

}  // namespace wardlet::app::shell

QTEST_MAIN(wardlet::app::shell::ShellTest)
#include "shell_test.moc"
