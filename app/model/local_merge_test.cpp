// Saving the daemon found on this machine among the known servers.
#include "model/local_merge.hpp"

#include <QTest>

namespace wardlet::app::model {

using Servers = QList<api::KnownServer>;
using OptID = std::optional<QString>;

// Runs mergeLocal over a table whose rows hold the list and selection before and after, with the
// three flags expected; the choice of token account is checked on its own.
class LocalMergeTest : public QObject {
    Q_OBJECT

  private slots:
    // The daemon reports id "new" and name "This Mac" at A.
    void merge_data() {
        QTest::addColumn<Servers>("known");
        QTest::addColumn<OptID>("selected");
        QTest::addColumn<Servers>("after");
        QTest::addColumn<OptID>("selectedAfter");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<bool>("claimed");
        const QString A = "http://127.0.0.1:8553";
        const api::KnownServer found{"new", "This Mac", A};
        const api::KnownServer office{"o", "office", "http://10.0.0.2:8553"};
        // The saved name differs from the reported one and still stays, since an equal address
        // returns before the rename.
        QTest::newRow("saved at the same address: nothing")
            << Servers{office, {"new", "old name", A}} << OptID{"o"}
            << Servers{office, {"new", "old name", A}} << OptID{"o"} << false << false << false;
        // Both addresses are loopback though one is spelled localhost, so the entry with this id
        // takes the new address and name in place.
        QTest::newRow("saved on another loopback port: moved and renamed")
            << Servers{{"new", "old name", "http://localhost:9000"}} << OptID{"new"}
            << Servers{found} << OptID{"new"} << true << true << false;
        // The matching id settles the case: the found daemon is not appended as a second entry
        // either.
        QTest::newRow("saved on another host: left alone")
            << Servers{{"new", "lan box", "http://192.168.1.9:8553"}} << OptID{"new"}
            << Servers{{"new", "lan box", "http://192.168.1.9:8553"}} << OptID{"new"} << false
            << false << true;
        // The address is the reported one but the id is not, so the entry is found as a loopback
        // server. The selection named the replaced entry and changes from "old" to "new".
        QTest::newRow("a loopback entry with an old id is replaced; the selection follows")
            << Servers{office, {"old", "Mac", "http://127.0.0.1:8553"}} << OptID{"old"}
            << Servers{office, found} << OptID{"new"} << true << true << false;
        // The loopback entry is replaced where it stands, at index 0, and the selection "o" names
        // another server, so it is kept.
        QTest::newRow("replaced while another is selected")
            << Servers{{"old", "Mac", "http://localhost:7000"}, office} << OptID{"o"}
            << Servers{found, office} << OptID{"o"} << true << true << false;
        // Neither the id nor a loopback address is saved, so the list grows by one and no existing
        // entry's pulled state becomes stale.
        QTest::newRow("appended, not moved") << Servers{office} << OptID{} << Servers{office, found}
                                             << OptID{} << true << false << false;
    }
    void merge() {
        QFETCH(Servers, known);
        QFETCH(OptID, selected);
        QFETCH(Servers, after);
        QFETCH(OptID, selectedAfter);
        QFETCH(bool, changed);
        QFETCH(bool, moved);
        QFETCH(bool, claimed);
        const auto m = mergeLocal(known, selected, "new", "This Mac", "http://127.0.0.1:8553");
        QCOMPARE(m.known, after);
        QCOMPARE(m.selectedID, selectedAfter);
        QCOMPARE(m.changed, changed);
        QCOMPARE(m.moved, moved);
        QCOMPARE(m.claimedElsewhere, claimed);
    }

    // A token saved for a server elsewhere never goes to a loopback port.
    void tokenAccount() {
        const QString A = "http://127.0.0.1:8553";
        const Servers known{{"lan", "box", "http://192.168.1.9:8553"}, {"mac", "Mac", A}};
        QCOMPARE(localTokenAccount(known, "lan", A), A);
        QCOMPARE(localTokenAccount(known, "mac", A), QString("mac"));
        // An id that is not saved has no remote owner, so it serves as the account itself.
        QCOMPARE(localTokenAccount(known, "unsaved", A), QString("unsaved"));
    }
};

}  // namespace wardlet::app::model

QTEST_GUILESS_MAIN(wardlet::app::model::LocalMergeTest)
#include "local_merge_test.moc"
