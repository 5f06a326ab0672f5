/*
 * Checks jsonString in two ways for each row: the exact literal, and the text a script engine
 * reads back from it. The first pins down which characters are escaped, the second that the
 * escapes mean the same text.
 */
#include "views/json_string.hpp"

#include <QJSEngine>
#include <QTest>

namespace wardlet::app::views {

class JsonStringTest : public QObject {
    Q_OBJECT

  private slots:
    // The literal reads back as the very text in a script engine.
    void roundTripsThroughAScript_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << "abc"
                               << "\"abc\"";
        QTest::newRow("quote") << "a\"b"
                               << "\"a\\\"b\"";
        QTest::newRow("backslash") << "a\\b"
                                   << "\"a\\\\b\"";
        QTest::newRow("line break") << "a\nb"
                                    << "\"a\\nb\"";
        // The text holds the real separator, while the doubled backslash makes the expected
        // literal hold the six characters of its escape.
        QTest::newRow("line separator") << QStringView(u"a\u2028b").toString() << "\"a\\u2028b\"";
        QTest::newRow("paragraph separator")
            << QStringView(u"a\u2029b").toString() << "\"a\\u2029b\"";
        // Slash and angle brackets come out unchanged.
        QTest::newRow("script end tag") << "</script>"
                                        << "\"</script>\"";
        QTest::newRow("empty") << ""
                               << "\"\"";
    }
    void roundTripsThroughAScript() {
        QFETCH(QString, text);
        QFETCH(QString, literal);
        QCOMPARE(jsonString(text), literal);
        QJSEngine engine;
        // The parentheses make the literal an expression, not a directive at the start of a
        // script.
        QCOMPARE(engine.evaluate("(" + jsonString(text) + ")").toString(), text);
    }
};

}  // namespace wardlet::app::views

QTEST_GUILESS_MAIN(wardlet::app::views::JsonStringTest)
#include "json_string_test.moc"
