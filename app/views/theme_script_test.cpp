/*
 * Runs the theme script in a QJSEngine against a small page model written in JavaScript, so no
 * browser is needed. One test checks the script's text for each theme: what was filled in, the
 * order of its steps, and that it parses. The other plays a row's steps, which call run(),
 * parseHead() and contentLoaded() in the order a page might go through them, then compares the one
 * line from summary() with the row's expected line. Storage, elements and listeners are globals of
 * the engine, so each row gets an engine of its own.
 */
#include "views/theme_script.hpp"

#include <QJSEngine>
#include <QTest>

#include "views/json_string.hpp"

namespace wardlet::app::views {

using design::WardletTheme;

namespace {

// A page as small as the script needs: elements with children, local storage,
// the ready state and DOMContentLoaded listeners, and a way to let the parser
// build the page or add to it. Starts as a page just created: no root element,
// no head, still loading.
constexpr char kFakePage[] = R"JS(
var storage = {};
var localStorage = { setItem: function (k, v) { storage[k] = String(v); } };
function Element(tag) {
  this.tagName = tag; this.children = []; this.attrs = {}; this.parentNode = null;
  this.id = ""; this.textContent = "";
}
Element.prototype.appendChild = function (c) {
  if (c.parentNode) { var s = c.parentNode.children; s.splice(s.indexOf(c), 1); }
  c.parentNode = this; this.children.push(c); return c;
};
Element.prototype.setAttribute = function (k, v) { this.attrs[k] = String(v); };
function all(el, out) {
  out.push(el); el.children.forEach(function (c) { all(c, out); }); return out;
}
var listeners = [];
var document = {
  documentElement: null, head: null, readyState: "loading",
  createElement: function (tag) { return new Element(tag); },
  getElementById: function (id) {
    if (!this.documentElement) return null;
    return all(this.documentElement, []).filter(function (e) { return e.id === id; })[0] || null;
  },
  addEventListener: function (type, fn, options) {
    listeners.push({ type: type, fn: fn, once: !!(options && options.once) });
  }
};
// The parser has made the root element and the head with the page's own sheet.
function parseHead() {
  var html = new Element("html"), head = new Element("head");
  html.appendChild(head); head.appendChild(new Element("style"));
  document.documentElement = html; document.head = head;
}
function contentLoaded() {
  document.readyState = "interactive";
  listeners.filter(function (l) { return l.type === "DOMContentLoaded"; }).forEach(function (l) {
    if (l.once) listeners.splice(listeners.indexOf(l), 1);
    l.fn();
  });
}
// What the page ends up with, in one line.
function summary() {
  var root = document.documentElement;
  var ours = root ? all(root, []).filter(function (e) { return e.id === "wardlet-native-theme"; }) : [];
  var head = document.head;
  return [
    "app-theme=" + storage["app-theme"],
    "data-theme=" + (root ? root.attrs["data-theme"] : "none"),
    "styles=" + ours.length,
    "last in head=" + (ours.length === 1 && head.children[head.children.length - 1] === ours[0]),
    "sheet=" + (ours.length === 1 ? (ours[0].textContent === sheet ? "theme" : ours[0].textContent === other ? "other" : "wrong") : "none"),
    "listeners=" + listeners.length
  ].join(" ");
}
)JS";

}  // namespace

class ThemeScriptTest : public QObject {
    Q_OBJECT

  private slots:
    // The sheet goes in as one JSON literal, into a program that parses.
    void textCarriesTheSheet_data() {
        // The theme travels as its int value and is cast back to the case in the test.
        QTest::addColumn<int>("theme");
        for (WardletTheme::Case c : WardletTheme::allCases)
            QTest::newRow(qPrintable(WardletTheme::rawValue(c))) << int(c);
    }
    void textCarriesTheSheet() {
        QFETCH(int, theme);
        const auto c = WardletTheme::Case(theme);
        const QString script = themeScript(c);
        const QString literal = jsonString(WardletTheme::webThemeCSS(c));
        // The sheet is filled in once, as the value of css; apply() reads that variable each time
        // it runs.
        QCOMPARE(script.count(literal), 1);
        // The count covers the sheet's text too, so this also fails if a theme's sheet mentions
        // the element's id.
        QCOMPARE(script.count(QLatin1String(kNativeThemeElementID)), 1);
        // The load step is registered before the first apply runs.
        QVERIFY(script.indexOf(u"addEventListener(\"DOMContentLoaded\"") <
                script.lastIndexOf(u"try { apply(); }"));
        QJSEngine engine;
        // new Function compiles the text without running it, so the absent document and
        // localStorage don't matter here. The script is passed as a JSON literal to keep its
        // quotes and line breaks intact.
        QVERIFY2(!engine.evaluate("new Function(" + jsonString(script) + ")").isError(),
                 "the script parses");
    }

    // What the page has after the script ran at the given moments.
    void stylesThePage_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("page");
        // With no root element the first setAttribute and apply() both throw inside their guards,
        // and only the listener remains. It does the styling later, and being registered with once
        // it is gone afterwards, hence listeners=0.
        QTest::newRow("at document creation: styled at DOMContentLoaded")
            << "run(sheet); parseHead(); contentLoaded();"
            << "app-theme=dark data-theme=dark styles=1 last in head=true sheet=theme listeners=0";
        // The first apply() already appends the element, then the page's sheet lands after it. At
        // DOMContentLoaded apply() finds the element by id, so styles stays 1, and appending it
        // again moves it to the end.
        QTest::newRow("head parsed while loading: moved after the page's later sheets")
            << "parseHead(); run(sheet); document.head.appendChild(new Element('style')); "
               "contentLoaded();"
            << "app-theme=dark data-theme=dark styles=1 last in head=true sheet=theme listeners=0";
        // The listener sets data-theme again before it applies the sheet, which turns "light" back
        // to "dark".
        QTest::newRow("page script resets the mode before load: set again")
            << "run(sheet); parseHead(); document.documentElement.setAttribute('data-theme', "
               "'light'); contentLoaded();"
            << "app-theme=dark data-theme=dark styles=1 last in head=true sheet=theme listeners=0";
        // contentLoaded() comes first, so readyState is no longer "loading" and neither run
        // registers a listener. The first run creates the element, the second finds it and
        // replaces its text.
        QTest::newRow("two theme changes in a loaded page: one element, the last sheet")
            << "parseHead(); contentLoaded(); run(other); run(sheet);"
            << "app-theme=dark data-theme=dark styles=1 last in head=true sheet=theme listeners=0";
        QTest::newRow("injected at creation, then a theme change")
            << "run(other); parseHead(); contentLoaded(); run(sheet);"
            << "app-theme=dark data-theme=dark styles=1 last in head=true sheet=theme listeners=0";
        // Nothing is stored, so the missing key reads as "undefined" in the summary; the other
        // fields must match a normal run.
        QTest::newRow("no local storage: the rest still runs")
            << "localStorage = { setItem: function () { throw new Error('denied'); } }; "
               "run(sheet); parseHead(); contentLoaded();"
            << "app-theme=undefined data-theme=dark styles=1 last in head=true sheet=theme "
               "listeners=0";
        // Without a root summary() reports "none" and no styles, and the one listener is still
        // waiting.
        QTest::newRow("still loading, nothing fired yet: waits")
            << "run(sheet);"
            << "app-theme=dark data-theme=none styles=0 last in head=false sheet=none listeners=1";
    }
    void stylesThePage() {
        QFETCH(QString, steps);
        QFETCH(QString, page);
        QJSEngine engine;
        QJSValue global = engine.globalObject();
        // These two globals serve twice: run() picks the script by comparing its argument with
        // sheet, and summary() names the element's text by comparing it with both. The two themes'
        // sheets must therefore differ.
        global.setProperty("sheet", WardletTheme::webThemeCSS(WardletTheme::Neon));
        global.setProperty("other", WardletTheme::webThemeCSS(WardletTheme::Sunset));
        global.setProperty("neonScript", themeScript(WardletTheme::Neon));
        global.setProperty("sunsetScript", themeScript(WardletTheme::Sunset));
        QJSValue loaded = engine.evaluate(QString::fromLatin1(kFakePage) +
                                          "function run(s) { eval(s === sheet ? neonScript : "
                                          "sunsetScript); }");
        QVERIFY2(!loaded.isError(), qPrintable(loaded.toString()));
        const QJSValue done = engine.evaluate(steps);
        // An error that leaves the script's own guards, or one in the row's steps, shows up here
        // rather than as a puzzling summary.
        QVERIFY2(!done.isError(), qPrintable(done.toString()));
        QCOMPARE(engine.evaluate("summary()").toString(), page);
    }
};

}  // namespace wardlet::app::views

QTEST_GUILESS_MAIN(wardlet::app::views::ThemeScriptTest)
#include "theme_script_test.moc"
