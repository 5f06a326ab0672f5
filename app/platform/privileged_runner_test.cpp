// The root side of a script run: the script runs from a copy whose digest is
// checked, and its failure comes back with its number and error output.
#include "platform/privileged_runner.hpp"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace wardlet::app::platform {

// Each row writes a script, runs it through RootShellRunner and compares the code and message. The
// scripts create a mark file, which shows whether the script itself ran and not only the launcher
// around it. The runner starts bash directly, so the scripts run as the user running the test.
class PrivilegedRunnerTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // The quotes, backslash and blanks in the name would break the launcher if it used the path
    // unquoted. Each row overwrites the same file, and leaving the function closes it, so its text
    // is complete before the run.
    QString write(const QByteArray& text) {
        const QString path = dir.filePath("wardlet-cleanup-\"quoted\\ and blank\".sh");
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        return path;
    }

    // Gives lower-case hex, the form shasum prints, because the launcher compares the two as
    // strings.
    static QByteArray sha(const QByteArray& text) {
        return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
    }

  private slots:
    // A code of 0 means that no failure is expected; the message is then not compared.
    void outcomes_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("sameDigest");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("ran");
        QTest::newRow("success") << QByteArray("echo ran >\"$MARK\"\n") << true << 0 << "" << true;
        // The blanks around the error text check that the message is trimmed.
        QTest::newRow("failure with its error output")
            << QByteArray("echo ran >\"$MARK\"\necho ' Still in place: x. ' >&2\nexit 3\n") << true
            << 3 << "Still in place: x." << true;
        QTest::newRow("failure without output")
            << QByteArray("echo ran >\"$MARK\"\nexit 2\n") << true << 2
            << "Administrator authentication failed" << true;
        // The 1 is the launcher's own exit status. The absent mark proves that the script never
        // started.
        QTest::newRow("a script changed after its digest was taken")
            << QByteArray("echo ran >\"$MARK\"\n") << false << 1
            << "The script changed before it could run." << false;
    }

    void outcomes() {
        QFETCH(QByteArray, script);
        QFETCH(bool, sameDigest);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(bool, ran);
        const QString mark = dir.filePath("mark");
        // A mark left by the previous row would count as a run of this one.
        QFile::remove(mark);
        // The scripts learn the mark's path from the environment they inherit, so it is set before
        // the run.
        qputenv("MARK", mark.toUtf8());
        const QString file = write(script);
        RootShellRunner runner;
        // The digest of an unrelated text plays the part of a script altered after its digest was
        // taken.
        const auto failure =
            QCoro::waitFor(runner.run(file, sameDigest ? sha(script) : sha("other")));
        QCOMPARE(failure.has_value(), code != 0);
        if (failure) {
            QCOMPARE(failure->code, code);
            QCOMPARE(failure->message, message);
        }
        QCOMPARE(QFile::exists(mark), ran);
        // The file itself is the caller's to remove.
        QVERIFY(QFile::exists(file));
    }
};

}  // namespace wardlet::app::platform

QTEST_GUILESS_MAIN(wardlet::app::platform::PrivilegedRunnerTest)
#include "privileged_runner_test.moc"
