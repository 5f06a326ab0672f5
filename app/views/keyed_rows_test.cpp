// A new list reaches the view as moves, inserts, removes and updates by
// identity, never as a reset.
#include "views/keyed_rows.hpp"

#include <QSignalSpy>
#include <QTest>

namespace wardlet::app::views {

namespace {

// Builds rows under the model's default key field, "id"; the tag is a second field that can change
// without changing the identity.
QVariantList rowsOf(const QStringList& ids, const QString& tag = {}) {
    QVariantList out;
    for (const QString& id : ids) out << QVariantMap{{"id", id}, {"tag", tag}};
    return out;
}

// Reads the ids back through the model's roles as a view would, finding the role number by its
// name.
QStringList shown(const KeyedRows& model) {
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.data(model.index(i), model.roleNames().key("row")).toMap().value("id").toString();
    return out;
}

}  // namespace

class KeyedRowsTest : public QObject {
    Q_OBJECT

  private slots:
    // The last three columns count signals, not rows: a run of neighbouring rows removed together
    // counts once.
    void changesByIdentity_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("moved");
        QTest::newRow("same rows") << QStringList{"a", "b"} << QStringList{"a", "b"} << -1 << 0 << 0 << 0;
        QTest::newRow("a new newest row") << QStringList{"a", "b"} << QStringList{"c", "a", "b"} << -1 << 1 << 0 << 0;
        // With the limit at 3, d falls out of the wanted rows and is removed before c is inserted
        // at the top, hence one of each.
        QTest::newRow("a new row past the limit") << QStringList{"a", "b", "d"} << QStringList{"c", "a", "b", "d"} << 3
                                                 << 1 << 1 << 0;
        QTest::newRow("oldest gone") << QStringList{"a", "b", "c"} << QStringList{"a", "b"} << -1 << 0 << 1 << 0;
        // b is found at row 1 and moved to row 0, which leaves a in its place, so one move is
        // enough.
        QTest::newRow("swapped") << QStringList{"a", "b"} << QStringList{"b", "a"} << -1 << 0 << 0 << 1;
        // Both rows form a single run, so one removal covers them.
        QTest::newRow("emptied") << QStringList{"a", "b"} << QStringList{} << -1 << 0 << 1 << 0;
        QTest::newRow("one gone above the rest")
            << QStringList{"a", "b", "c", "d"} << QStringList{"a", "c", "d"} << -1 << 0 << 1 << 0;
        // c stays between b and d, so they are two runs and give two removals.
        QTest::newRow("two apart gone") << QStringList{"a", "b", "c", "d", "e"}
                                        << QStringList{"a", "c", "e"} << -1 << 0 << 2 << 0;
        // a and b go as one run, leaving c, d; then d moves up from row 1 to row 0 and c is
        // already right.
        QTest::newRow("one gone, two swapped")
            << QStringList{"a", "b", "c", "d"} << QStringList{"d", "c"} << -1 << 0 << 1 << 1;
    }
    void changesByIdentity() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, limit);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, moved);
        KeyedRows model;
        // Set before the spies exist, so neither the limit nor the first list adds to the counts.
        model.setLimit(limit);
        model.setRows(rowsOf(before));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy updates(&model, &QAbstractItemModel::dataChanged);
        model.setRows(rowsOf(after));
        // mid gives the first rows up to the limit, the same cut the model makes.
        QCOMPARE(shown(model), limit < 0 ? after : after.mid(0, limit));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserts.size(), inserted);
        QCOMPARE(removes.size(), removed);
        QCOMPARE(moves.size(), moved);
        // Both lists carry the same empty tag, so kept rows compare equal; a moved or inserted row
        // does not count as an update.
        QCOMPARE(updates.size(), 0);
        QCOMPARE(model.count(), int(shown(model).size()));
    }

    // A row gone from above the others is removed on its own: the rows after
    // it keep their delegates where they are.
    void aGoneRowIsRemovedAlone() {
        KeyedRows model;
        model.setRows(rowsOf({"a", "b", "c", "d"}));
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        model.setRows(rowsOf({"a", "c", "d"}));
        QCOMPARE(removes.size(), 1);
        // rowsRemoved carries the parent, the first row and the last row; both ends being 1 means
        // b went alone.
        QCOMPARE(removes[0][1].toInt(), 1);
        QCOMPARE(removes[0][2].toInt(), 1);
        QCOMPARE(moves.size(), 0);
    }

    // Each role names the field it gives, beside the whole row; a changed
    // field reaches its role.
    void rolesGiveFields() {
        KeyedRows model;
        // The map sorts label before rowID whatever order is written here, so the checks below
        // look up role numbers by name.
        model.setRoles({{"rowID", "id"}, {"label", "tag"}});
        model.setRows(rowsOf({"a", "b"}, "old"));
        const auto names = model.roleNames();
        // The two named roles and the built-in "row".
        QCOMPARE(names.size(), 3);
        QVERIFY(names.key("row") != names.key("rowID"));
        QCOMPARE(model.data(model.index(1), names.key("rowID")).toString(), "b");
        QCOMPARE(model.data(model.index(1), names.key("label")).toString(), "old");
        model.setRows(rowsOf({"a", "b"}, "new"));
        QCOMPARE(model.data(model.index(0), names.key("label")).toString(), "new");
        // Only two field roles follow "row", so ten past it is out of range and gives an invalid
        // value.
        QVERIFY(!model.data(model.index(0), names.key("row") + 10).isValid());
    }

    // A row whose fields changed keeps its place and is updated in place.
    void changedFieldsUpdateInPlace() {
        KeyedRows model;
        model.setRows(rowsOf({"a", "b"}, "old"));
        QSignalSpy updates(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        model.setRows(rowsOf({"a", "b"}, "new"));
        // Each changed row sends its own dataChanged, so two neighbouring rows give two signals,
        // not one range.
        QCOMPARE(updates.size(), 2);
        QCOMPARE(inserts.size(), 0);
        QCOMPARE(model.data(model.index(1), model.roleNames().key("row")).toMap().value("tag"), "new");
    }
};

}  // namespace wardlet::app::views

// The model needs no window, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(wardlet::app::views::KeyedRowsTest)
#include "keyed_rows_test.moc"
