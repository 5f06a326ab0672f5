/*
 * Runs DefaultDataDirectory() under different values of WARDLET_SYSTEM_ROOT and compares the
 * resulting path as text. Each row changes the process-wide variable just before the call, so the
 * function passes only if it reads the environment anew each time.
 */
#include "platform/system_paths.hpp"

#include <QTest>

namespace wardlet::app::platform {

class SystemPathsTest : public QObject {
    Q_OBJECT

  private slots:
    void dataDirectoryFollowsTheSystemRoot_data() {
        QTest::addColumn<QByteArray>("root");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unset") << QByteArray() << "/Library/Application Support/Wardlet";
        QTest::newRow("temporary root")
            << QByteArray("/tmp/r") << "/tmp/r/Library/Application Support/Wardlet";
        QTest::newRow("trailing slash")
            << QByteArray("/tmp/r/") << "/tmp/r/Library/Application Support/Wardlet";
    }
    void dataDirectoryFollowsTheSystemRoot() {
        QFETCH(QByteArray, root);
        QFETCH(QString, expected);
        // Only the "unset" row holds a null array; an empty but non-null one would be put into the
        // environment.
        if (root.isNull())
            qunsetenv("WARDLET_SYSTEM_ROOT");
        else
            qputenv("WARDLET_SYSTEM_ROOT", root);
        QCOMPARE(QString::fromStdString(DefaultDataDirectory().string()), expected);
        qunsetenv("WARDLET_SYSTEM_ROOT");
    }
};

}  // namespace wardlet::app::platform

QTEST_GUILESS_MAIN(wardlet::app::platform::SystemPathsTest)
#include "system_paths_test.moc"
