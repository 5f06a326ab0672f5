// The two readings of the "probePorts" setting: detection's candidates and
// the loopback probe's ports.
#include "model/local_candidates.hpp"

#include <QTest>

namespace wardlet::app::model {

using Servers = QList<api::KnownServer>;

// Each data row runs one setting and one list of saved servers through both readers, so a row
// shows where they differ.
class LocalCandidatesTest : public QObject {
    Q_OBJECT

  private slots:
    void candidatesAndPorts_data() {
        QTest::addColumn<QString>("probePorts");
        QTest::addColumn<Servers>("known");
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QList<qint64>>("ports");
        const QString p8553 = "http://127.0.0.1:8553", p9553 = "http://127.0.0.1:9553";
        QTest::newRow("comma and blank")
            << "8553, 9553" << Servers{} << QStringList{p8553, p9553} << QList<qint64>{8553, 9553};
        // Candidates split at commas only, so the whole text is refused as a number; the probe
        // also splits at blanks.
        QTest::newRow("blank only: one piece that is no number")
            << "8553 9553" << Servers{} << QStringList{p8553} << QList<qint64>{8553, 9553};
        // 0 and 70000 fail the candidates' range check, which the probe does not have; "word"
        // fails the pattern in both.
        QTest::newRow("out of range and a word")
            << "0,70000,word" << Servers{} << QStringList{p8553} << QList<qint64>{0, 70000};
        // A tab does not separate pieces for the probe, so "\t9553\t" reaches the pattern with its
        // tabs and is refused.
        QTest::newRow("tabs trimmed for candidates only")
            << "\t9553\t,8553" << Servers{} << QStringList{p8553, p9553} << QList<qint64>{8553};
        QTest::newRow("a line break is not trimmed")
            << "9553\n"
            << Servers{} << QStringList{p8553} << QList<qint64>{};
        // "+9553" reads as 9553, so it yields the same address text and the same port; -1 is kept
        // by the probe alone.
        QTest::newRow("signs; duplicates dropped, ports sorted")
            << "+9553,-1,9553,+9553" << Servers{} << QStringList{p8553, p9553}
            << QList<qint64>{-1, 9553};
        QTest::newRow("too long for a number")
            << "99999999999999999999" << Servers{} << QStringList{p8553} << QList<qint64>{};
        QTest::newRow("empty setting") << "" << Servers{} << QStringList{p8553} << QList<qint64>{};
        // "a" stays because its text differs from the installed address, while "c" equals it and
        // is dropped. "e" gives an address but no port. 8553 comes from the setting, "a" and "c",
        // and is listed once.
        QTest::newRow("saved loopback servers, in order, texts compared as they are")
            << "8553"
            << Servers{{"a", "A", "http://localhost:8553"}, {"b", "B", "http://192.168.1.2:7000"},
                       {"c", "C", "http://127.0.0.1:8553"}, {"d", "D", "http://[::1]:6000"},
                       {"e", "E", "http://127.0.0.1"},      {"f", "F", "not a url"}}
            << QStringList{p8553, "http://localhost:8553", "http://127.0.0.1"}
            << QList<qint64>{8553};
        QTest::newRow("a saved loopback port is probed")
            << "" << Servers{{"a", "A", "http://localhost:7100"}}
            << QStringList{p8553, "http://localhost:7100"} << QList<qint64>{7100};
    }
    void candidatesAndPorts() {
        QFETCH(QString, probePorts);
        QFETCH(Servers, known);
        QFETCH(QStringList, candidates);
        QFETCH(QList<qint64>, ports);
        // The installed address is put first whatever the setting says, so p8553 opens the
        // expected candidates of every row.
        QCOMPARE(localCandidateAPIs(kInstalledDaemonAPI, probePorts, known), candidates);
        QCOMPARE(probedPorts(probePorts, known), ports);
    }

    // "::1" and texts that are no URL are not loopback here.
    void firstLoopback() {
        const Servers known{{"a", "A", "http://[::1]:8553"},
                            {"b", "B", "http://localhost:x:y"},
                            {"c", "C", "http://localhost:8553"},
                            {"d", "D", "http://127.0.0.1:8553"}};
        // "c" wins over "d" by position alone; both are loopback.
        QCOMPARE(firstLoopbackServer(known)->id, QString("c"));
        // Only "a" and "b" are left, and neither counts.
        QCOMPARE(firstLoopbackServer(known.mid(0, 2)), std::nullopt);
    }
};

}  // namespace wardlet::app::model

QTEST_GUILESS_MAIN(wardlet::app::model::LocalCandidatesTest)
#include "local_candidates_test.moc"
