// A pictures file is read whole or refused with a message naming the file.
#include "picture_plan.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace wardlet::app::views::pictures {

// Writes each text to a real file, since the reader takes a path, then checks the plan's values or
// how the error begins. The file is named rules.json throughout, and both the expected plan name
// and the expected errors rely on that.
class PicturePlanTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Roots are compared with these as exact strings.
    const QStringList roots{"MainView.qml", "SettingsWindowContainer.qml"};

    // Each call overwrites the last text. The file closes when the function returns, so the text
    // is on disk before the reader opens it. If it cannot be written, the empty path makes the
    // reader fail and the test with it.
    QString write(const QByteArray& text) {
        const QString path = dir.filePath("rules.json");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
        file.write(text);
        return path;
    }

  private slots:
    void readsAPlan() {
        auto plan = readPicturePlan(write(R"({"root": "MainView.qml", "section": "rules",
            "sizes": [[1120, 740], [920, 660]],
            "states": [{"name": "empty", "fields": {"link": {"kind": "ready"}}}, {"name": "bare"}]})"),
                                    roots);
        // error() is asked only when there is no plan, as the message may be evaluated on success
        // too.
        QVERIFY2(plan, plan ? "" : plan.error().what());
        QCOMPARE(plan->file, "rules");
        QCOMPARE(plan->root, "MainView.qml");
        QCOMPARE(plan->section, "rules");
        QCOMPARE(plan->sizes, (QList<QSize>{{1120, 740}, {920, 660}}));
        QCOMPARE(plan->states.size(), 2);
        QCOMPARE(plan->states[0].name, "empty");
        QCOMPARE(plan->states[0].fields.value("link").toObject().value("kind").toString(), "ready");
        // The state "bare" has no "fields" key, which counts as no fields and not as an error.
        QVERIFY(plan->states[1].fields.isEmpty());
    }

    // Each row breaks one rule and keeps the rest valid where it can, because the reader reports
    // only the first problem it meets. The two shared pieces below are the valid sizes and states.
    void refusesWithTheFilesName_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        const QByteArray sizes = R"("sizes": [[920, 660]])";
        const QByteArray states = R"("states": [{"name": "a"}])";
        QTest::newRow("no json") << QByteArray("{") << "rules.json is no JSON";
        QTest::newRow("a list") << QByteArray("[]") << "rules.json is no JSON object";
        // Valid "sizes" are present as well, so the stray "size" alone causes the refusal.
        QTest::newRow("unknown key") << QByteArray(R"({"root": "MainView.qml", "size": [], )" + sizes + ", " + states + "}")
                                     << R"(rules.json has an unknown key "size")";
        QTest::newRow("unknown root") << QByteArray(R"({"root": "Nope.qml", )" + sizes + ", " + states + "}")
                                      << R"(rules.json "root" names no QML file of the views: "Nope.qml")";
        // A root is a bare file name; a path that ends in a known one is still refused.
        QTest::newRow("a path as root") << QByteArray(R"({"root": "../MainView.qml", )" + sizes + ", " + states + "}")
                                        << R"(rules.json "root" names no QML file of the views: "../MainView.qml")";
        QTest::newRow("section no text") << QByteArray(R"({"root": "MainView.qml", "section": 2, )" + sizes + ", " + states + "}")
                                         << R"(rules.json "section" is no text)";
        QTest::newRow("no sizes") << QByteArray(R"({"root": "MainView.qml", )" + states + "}")
                                  << R"(rules.json "sizes" is no list of sizes)";
        QTest::newRow("a size of one number") << QByteArray(R"({"root": "MainView.qml", "sizes": [[920]], )" + states + "}")
                                              << R"(rules.json "sizes": a size is [width, height])";
        // 920.5 is a number, so it passes the shape check and fails the whole-number check.
        QTest::newRow("a fractional size") << QByteArray(R"({"root": "MainView.qml", "sizes": [[920.5, 660]], )" + states + "}")
                                           << R"(rules.json "sizes": a size's width and height are whole numbers from 100 to 4000)";
        QTest::newRow("no states") << QByteArray(R"({"root": "MainView.qml", )" + sizes + R"(, "states": []})")
                                   << R"(rules.json "states" is no list of states)";
        // A slash in a state's name would change the folder the picture is written to.
        QTest::newRow("a name with a slash") << QByteArray(R"({"root": "MainView.qml", )" + sizes + R"(, "states": [{"name": "a/b"}]})")
                                             << R"(rules.json a state needs a "name" of letters, digits, "-" and "_")";
        QTest::newRow("a name twice") << QByteArray(R"({"root": "MainView.qml", )" + sizes + R"(, "states": [{"name": "a"}, {"name": "a"}]})")
                                      << R"(rules.json two states are named "a")";
        // Leaving "fields" out is fine, but a list in its place is not taken as empty.
        QTest::newRow("fields a list") << QByteArray(R"({"root": "MainView.qml", )" + sizes + R"(, "states": [{"name": "a", "fields": []}]})")
                                       << R"(rules.json state "a": "fields" is no object)";
        QTest::newRow("a state's unknown key") << QByteArray(R"({"root": "MainView.qml", )" + sizes + R"(, "states": [{"name": "a", "field": {}}]})")
                                               << R"(rules.json state "a" has an unknown key "field")";
    }
    void refusesWithTheFilesName() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        auto plan = readPicturePlan(write(text), roots);
        QVERIFY(!plan);
        // Only the start is compared, since the JSON parser's own wording and offset follow "is no
        // JSON".
        QVERIFY2(QString::fromStdString(plan.error().message()).startsWith(error), plan.error().what());
    }
};

}  // namespace wardlet::app::views::pictures

QTEST_GUILESS_MAIN(wardlet::app::views::pictures::PicturePlanTest)
#include "picture_plan_test.moc"
