#include "views/token_script.hpp"

#include <QJSEngine>
#include <QTest>

namespace wardlet::app::views {

namespace {

// A page at origin whose local storage keeps what is set (or throws, as a
// page without storage does), then the script.
QJSValue runOnPage(QJSEngine& engine, const QString& origin, const QString& script,
                   bool storageThrows = false) {
    engine.evaluate(
        QStringLiteral("var location = {origin: %1};"
                       "var stored = {};"
                       "var localStorage = {setItem: function (k, v) {"
                       "  if (%2) throw new Error('no storage'); stored[k] = v; }};")
            .arg(origin.isEmpty() ? "''" : "'" + origin + "'", storageThrows ? "true" : "false"));
    return engine.evaluate(script);
}

}  // namespace

class TokenScriptTest : public QObject {
    Q_OBJECT

  private slots:
    // The page at the server's origin reads the very token; a page of any
    // other origin gets nothing.
    void storesOnlyOnTheServersOrigin_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("pageOrigin");
        QTest::addColumn<bool>("stored");
        const QString server = "http://127.0.0.1:8553";
        QTest::newRow("plain") << "abc123" << server << true;
        QTest::newRow("quote, backslash, line separator")
            << QStringView(u"a\"b\\c\u2028d\u2029e").toString() << server << true;
        QTest::newRow("script end tag") << "</script><script>x()</script>" << server << true;
        QTest::newRow("another loopback address") << "abc123"
                                                  << "http://127.0.0.2:8553" << false;
        QTest::newRow("another port") << "abc123"
                                      << "http://127.0.0.1:80" << false;
        QTest::newRow("opaque origin") << "abc123"
                                       << "null" << false;
    }
    void storesOnlyOnTheServersOrigin() {
        QFETCH(QString, token);
        QFETCH(QString, pageOrigin);
        QFETCH(bool, stored);
        QJSEngine engine;
        const QJSValue result =
            runOnPage(engine, pageOrigin, tokenScript(token, "http://127.0.0.1:8553"));
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        const QJSValue value = engine.evaluate("stored['wardlet-token']");
        if (stored)
            QCOMPARE(value.toString(), token);
        else
            QVERIFY(value.isUndefined());
    }

    // An origin with a quote in it cannot end the literal either.
    void originIsALiteralToo() {
        QJSEngine engine;
        const QString origin = QStringLiteral("http://a'\"\\b");
        engine.globalObject().setProperty("pageOrigin", origin);
        engine.evaluate(
            "var location = {origin: pageOrigin}; var stored = {};"
            "var localStorage = {setItem: function (k, v) { stored[k] = v; }};");
        const QJSValue result = engine.evaluate(tokenScript("t", origin));
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(engine.evaluate("stored['wardlet-token']").toString(), "t");
    }

    // A page without local storage: the error stays inside the script.
    void storageErrorsAreIgnored() {
        QJSEngine engine;
        const QJSValue result = runOnPage(engine, "http://127.0.0.1:8553",
                                          tokenScript("abc", "http://127.0.0.1:8553"), true);
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
    }
};

}  // namespace wardlet::app::views

QTEST_GUILESS_MAIN(wardlet::app::views::TokenScriptTest)
#include "token_script_test.moc"
