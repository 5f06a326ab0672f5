// Small files written by other programs: no blocking, no unbounded read.
#include "platform/small_file.hpp"

#include <sys/stat.h>

#include <QTemporaryDir>
#include <QTest>
#include <fstream>

namespace wardlet::app::platform {

// Drives readSmallFile() with its default limit over a table of file kinds and sizes, checking
// either the size read or the error text.
class SmallFileTest : public QObject {
    Q_OBJECT

  private slots:
    // The kind selects what reads() creates at the path, and the size is used for plain files
    // only.
    void reads_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");  // empty: read whole
        QTest::newRow("a token") << "file" << qint64(33) << "";
        // This row and the next sit on either side of the default limit, 65536 and 65537 bytes,
        // and so fix which side is allowed.
        QTest::newRow("exactly 64 KiB") << "file" << qint64(64 * 1024) << "";
        QTest::newRow("one byte more")
            << "file" << qint64(64 * 1024 + 1) << "larger than 65536 bytes";
        QTest::newRow("missing") << "none" << qint64(0) << "no such file or directory";
        QTest::newRow("a folder") << "dir" << qint64(0) << "not a regular file";
        // An open that waited for a writer would hang here instead of failing.
        QTest::newRow("a FIFO with no writer") << "fifo" << qint64(0) << "not a regular file";
    }
    void reads() {
        QFETCH(QString, kind);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        // A new directory for each row, so "none" really finds nothing and mkfifo does not meet an
        // existing file.
        QTemporaryDir dir;
        const std::filesystem::path path = dir.filePath("relay.token").toStdString();
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is read.
        if (kind == "file") std::ofstream(path) << std::string(std::size_t(size), 'a');
        if (kind == "dir") std::filesystem::create_directory(path);
        if (kind == "fifo") QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        auto r = readSmallFile(path);
        if (error.isEmpty()) {
            QVERIFY(r);
            QCOMPARE(qint64(r->size()), size);
        } else {
            QVERIFY(!r);
            QVERIFY2(QString::fromStdString(r.error().message()).contains(error), r.error().what());
            // The message must name the path as well as the reason.
            QVERIFY(QString::fromStdString(r.error().message())
                        .contains(QString::fromStdString(path.string())));
        }
    }
};

}  // namespace wardlet::app::platform

QTEST_GUILESS_MAIN(wardlet::app::platform::SmallFileTest)
#include "small_file_test.moc"
