// The root scripts' texts: the shipped texts against golden files, each one
// through bash's parser and shellcheck, the job description read back by
// Python's plistlib, and hostile bundle paths reaching the shell intact.
#include "model/root_scripts.hpp"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "model/plist_writer.hpp"

namespace wardlet::app::model {

namespace {

QString golden(const QString& name) {
    QFile f(qEnvironmentVariable("WARDLET_SOURCE_DIR") + "/app/model/testdata/" + name);
    // A missing file yields a text with its full path, so the comparison in texts() fails and
    // shows which file was sought.
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("(missing %1)").arg(f.fileName());
    return QString::fromUtf8(f.readAll());
}

struct Ran {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program without a shell, feeds it the input and collects both output streams, waiting at
// most 30 seconds. A program ended by a signal is reported as -1, so it cannot pass for exit code
// 0.
Ran run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    p.write(input);
    // Programs that read standard input to its end, such as shellcheck with "-", would wait for
    // more until the timeout if this stayed open.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// Taking the value unchecked relies on "/" being accepted, which the first row of roots_data()
// covers.
RootPrefix slash() { return *RootPrefix::of("/"); }

constexpr char kShippedDaemon[] = "/Applications/WardletD.app/Contents/MacOS/wardletd-daemon";

// The first path mixes XML characters, both kinds of quote, a backslash and command substitutions.
// The second holds "{R}" and "%1", which a replacement made too late would alter. The third has
// quotes in a row and a line break. Both the shell and the property list tests use them.
const char* const kHostile[] = {
    "/Users/a b/&<>\"'\\/$(touch pwned)/`id`/WardletD.app/Contents/MacOS/wardletd-daemon",
    "/tmp/it's here/{R}/%1/x",
    "/tmp/'''/\n/x",
};

}  // namespace

// Qt Test calls each private slot as a test; a slot whose name ends in _data fills the table from
// which the slot of the same name fetches its rows.
class RootScriptsTest : public QObject {
    Q_OBJECT

  private slots:
    // The four flag combinations need only three golden files, since purging without removal must
    // equal the plain restore.
    void texts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("goldenFile");
        QTest::newRow("cleanup, restore")
            << rootCleanupShellScript(slash(), false, false) << "cleanup_restore.sh";
        // purgeData alone adds nothing.
        QTest::newRow("cleanup, purge without removal")
            << rootCleanupShellScript(slash(), false, true) << "cleanup_restore.sh";
        QTest::newRow("cleanup, uninstall")
            << rootCleanupShellScript(slash(), true, false) << "cleanup_uninstall.sh";
        QTest::newRow("cleanup, uninstall and purge")
            << rootCleanupShellScript(slash(), true, true) << "cleanup_uninstall_purge.sh";
        QTest::newRow("stop") << stopScript(slash()) << "stop.sh";
        QTest::newRow("install") << installScript(slash(), QString::fromLatin1(kShippedDaemon))
                                 << "install.sh";
        // The trailing slash checks that no doubled slash reaches the script. The bundle path is
        // passed as it is and gets no root before it.
        QTest::newRow("install under a test root")
            << installScript(*RootPrefix::of("/tmp/root.1/"), QString::fromLatin1(kShippedDaemon))
            << "install_under_root.sh";
    }

    void texts() {
        QFETCH(QString, text);
        QFETCH(QString, goldenFile);
        QCOMPARE(text, golden(goldenFile));
        // With -n bash only parses the text. These scripts name real system paths, so they must
        // not be executed here.
        const Ran parsed = run("/bin/bash", {"-n"}, text.toUtf8());
        QVERIFY2(parsed.exitCode == 0, parsed.err.constData());
        // shellcheck prints its findings on standard output, so that stream is shown on failure,
        // where bash's check shows the error stream.
        const Ran checked =
            run("/usr/bin/shellcheck", {"--shell=bash", "--severity=warning", "-"}, text.toUtf8());
        QVERIFY2(checked.exitCode == 0, checked.out.constData());
    }

    // Lines of the shipped cleanup scripts: the base (with the line removing
    // the daemon copy), the removal, the data line between the logs and the
    // receipts, and the leftover report before the app's deletion.
    void cleanupShape() {
        // The script ends in a line break, so splitting gives an empty last element; the line
        // counts below subtract it.
        const QStringList restore = rootCleanupShellScript(slash(), false, false).split('\n');
        QCOMPARE(restore.last(), QString());
        QCOMPARE(restore.size() - 1, 37 + 20);
        const QStringList purge = rootCleanupShellScript(slash(), true, true).split('\n');
        // The 47 are 37 base lines, 4 for removal, 3 for receipts and 3 for deleting the app; with
        // the data line and the 20 of the report that makes 68.
        QCOMPARE(purge.size() - 1, 47 + 1 + 20);
        const qsizetype data =
            purge.indexOf("/bin/rm -rf \"/Library/Application Support/Wardlet\"");
        // The pattern has to match a whole line, hence the closing ".*". If the data line were
        // missing, its index of -1 could not be greater than any other, and the check would fail.
        QVERIFY(data > purge.indexOf(QRegularExpression("^/bin/rm -f /var/log/wardletd.err .*")));
        QCOMPARE(data + 1, purge.indexOf(QRegularExpression("^for id in .*")));
        QVERIFY(purge.indexOf("# Report what is still in place") <
                purge.indexOf(QRegularExpression("^/usr/bin/nohup .*")));
        // The last real line is second from the end, before the empty element. Nothing may follow
        // the app's deletion.
        QVERIFY(purge[purge.size() - 2].startsWith("/usr/bin/nohup /bin/sh -c 'sleep 1.5;"));
    }

    // The accepted rows show the trailing slash being dropped, down to an empty prefix for "/".
    // The prefix of a refused row is not compared.
    void roots_data() {
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("slash") << "/" << true << "";
        QTest::newRow("temporary") << "/tmp/a.B-c_1/" << true << "/tmp/a.B-c_1";
        QTest::newRow("relative") << "tmp/r" << false << "";
        QTest::newRow("blank") << "/tmp/a b" << false << "";
        QTest::newRow("quote") << "/tmp/a'b" << false << "";
        QTest::newRow("substitution") << "/tmp/$(id)" << false << "";
    }

    void roots() {
        QFETCH(QString, root);
        QFETCH(bool, taken);
        QFETCH(QString, prefix);
        const auto p = RootPrefix::of(root.toStdString());
        QCOMPARE(p.has_value(), taken);
        // A refused root holds an error and no prefix, so the text is read only for accepted ones.
        if (taken) QCOMPARE(p->text(), prefix);
    }

    // The bundle path stands single-quoted only: bash reads it back whole.
    void hostileBundlePath() {
        // Cuts the assignment out of each script and lets bash evaluate just that part, so quoting
        // that leaked would show as a changed path.
        for (const char* path : kHostile) {
            const QString script = installScript(slash(), QString::fromUtf8(path));
            const QStringList lines = script.split('\n');
            const qsizetype at = lines.indexOf(QRegularExpression("^BUNDLED=.*"));
            // Index 0 is the interpreter line, and -1 would mean that no assignment was found.
            QVERIFY(at > 0);
            // The line, and any continuation a quoted line break makes.
            QString assignment;
            // The third path contains a line break, so its assignment spans two lines. HELPER= is
            // the first line after the assignment and ends the search.
            for (qsizetype i = at; i < lines.size() && !lines[i].startsWith("HELPER="); ++i)
                assignment += lines[i] + '\n';
            // printf adds no line break, so the output can be compared with the path byte for
            // byte.
            const Ran r = run("/bin/bash", {"-c", assignment + "printf %s \"$BUNDLED\""});
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(QString::fromUtf8(r.out), QString::fromUtf8(path));
            // A "<" right after the path would mean that it had been written into an XML element;
            // the job has to name the root-owned copy instead.
            QVERIFY(!script.contains("pwned)/`id`/WardletD.app/Contents/MacOS/wardletd-daemon<"));
        }
    }

    // Keys and strings of any text read back as written.
    void plistReadsBack() {
        PlistWriter w;
        w.beginDict();
        w.key("Label");
        w.string("com.local.dunmarrow.service");
        QStringList args;
        for (const char* path : kHostile) args << QString::fromUtf8(path);
        // Text that already looks escaped has to be escaped again, or it would read back as "&
        // already". The other entry holds CDATA and comment delimiters.
        args << "&amp; already"
             << "]]> <!-- -->";
        w.key("ProgramArguments");
        w.stringArray(args);
        w.key("Keep & <it>");
        w.boolean(false);
        w.key("Nested");
        w.beginDict();
        w.key("PATH");
        w.string("/usr/bin:/bin");
        w.endDict();
        w.endDict();
        const QString doc = w.finish();
        // Python parses the property list and prints it as JSON, which Qt can read, so the writer
        // is checked by an independent parser.
        const Ran r = run("python3",
                          {"-c",
                           "import json, plistlib, sys; "
                           "print(json.dumps(plistlib.loads(sys.stdin.buffer.read())))"},
                          doc.toUtf8());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QJsonObject read = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(read.value("Label").toString(), "com.local.dunmarrow.service");
        QCOMPARE(read.value("ProgramArguments").toVariant().toStringList(), args);
        QCOMPARE(read.value("Keep & <it>"), QJsonValue(false));
        QCOMPARE(read.value("Nested").toObject().value("PATH").toString(), "/usr/bin:/bin");
        // The parser ignores white space between elements, so the indentation needs this check of
        // its own.
        QVERIFY(doc.contains("\n    <array>\n        <string>"));
    }

    // The job written by the install script, read back from the script.
    void installedJobReadsBack() {
        const QString script = installScript(*RootPrefix::of("/tmp/r"), "/x");
        const qsizetype from = script.indexOf("<?xml");
        // The leading line break picks the closing marker; in the opening one the word follows a
        // quote.
        const qsizetype to = script.indexOf("\nPLIST_EOF");
        const Ran r = run("python3",
                          {"-c",
                           "import json, plistlib, sys; "
                           "print(json.dumps(plistlib.loads(sys.stdin.buffer.read())))"},
                          script.mid(from, to - from).toUtf8());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QJsonObject job = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(job.value("ProgramArguments").toVariant().toStringList(),
                 (QStringList{"/tmp/r/Library/PrivilegedHelperTools/wardletd-daemon", "-config",
                              "/tmp/r/Library/Application Support/Wardlet/config.json"}));
        QCOMPARE(job.value("KeepAlive"), QJsonValue(true));
        QCOMPARE(job.value("RunAtLoad"), QJsonValue(true));
        QCOMPARE(job.value("StandardErrorPath").toString(), "/tmp/r/var/log/wardletd.err");
        // Counts top-level keys only, so the nested environment dictionary is one of the seven.
        QCOMPARE(job.keys().size(), 7);
    }

    // Parses the default configuration under a test root, which also shows that the root reaches
    // the data path.
    void configIsJson() {
        const QString doc = configDocument(*RootPrefix::of("/tmp/r"));
        QJsonParseError e;
        const QJsonObject o = QJsonDocument::fromJson(doc.toUtf8(), &e).object();
        QCOMPARE(e.error, QJsonParseError::NoError);
        QCOMPARE(o.value("data").toString(), "/tmp/r/Library/Application Support/Wardlet");
        QCOMPARE(o.value("upstream").toArray().size(), 2);
        // toInt gives 0 for a value that is not a number, so a port written as a string would fail
        // here.
        QCOMPARE(o.value("pf-port").toInt(), 5300);
    }
};

}  // namespace wardlet::app::model

// The guiless main creates a core application without a display, which is enough for running
// processes.
QTEST_GUILESS_MAIN(wardlet::app::model::RootScriptsTest)
#include "root_scripts_test.moc"
