/*
 * Checks the generated dashboard style sheet from two sides. Against stored texts and typed lists
 * it checks the exact output, the order of the custom properties and which lines differ between
 * two themes. Against the dashboard's own sources it checks that the class and property names in
 * the sheet exist there, which a comparison of texts cannot show. The tests share no state and
 * only read files.
 */
#include "design/design_testing.hpp"
#include "design/web_theme_css.hpp"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTest>

namespace wardlet::app::design {

using testing::readText;
using testing::testdata;

class WebThemeCSSTest : public QObject {
    Q_OBJECT

private slots:
    void matchesTheHandTypedSheet_data() {
        QTest::addColumn<int>("theme");
        // Rows come from allCases, so a new theme is tested at once and needs its own stored
        // sheet.
        for (WardletTheme::Case c : WardletTheme::allCases)
            QTest::newRow(qPrintable(WardletTheme::rawValue(c))) << int(c);
    }
    void matchesTheHandTypedSheet() {
        QFETCH(int, theme);
        const auto c = WardletTheme::Case(theme);
        // The file is found by the theme's stored name, for instance web_theme_neon.css.
        const QString golden = readText(testdata("web_theme_" + WardletTheme::rawValue(c) + ".css"));
        QVERIFY(!golden.isEmpty());
        QCOMPARE(WardletTheme::webThemeCSS(c), golden);
        // The texts are equal by now, so this measures the generated sheet as well: a longer one
        // needs a larger capacity.
        QVERIFY(golden.size() <= kWebThemeCSSCapacity);
    }

    // Qt Test pairs a test with its rows by the _data suffix, so the rows are borrowed by a call.
    void declaresEachPropertyOnceInOrder_data() { matchesTheHandTypedSheet_data(); }
    void declaresEachPropertyOnceInOrder() {
        QFETCH(int, theme);
        const QString css = WardletTheme::webThemeCSS(WardletTheme::Case(theme));
        const QStringList expected = {
            "--bg", "--panel", "--panel-card", "--panel-hover", "--ink", "--ink-secondary", "--muted",
            "--line", "--line-subtle", "--accent", "--accent-bg", "--allow", "--allow-hover", "--allow-bg",
            "--allow-border", "--block", "--block-hover", "--block-bg", "--block-border", "--warning",
            "--warning-bg", "--shadow-xs", "--shadow-sm", "--shadow-md", "--shadow-lg"};
        QStringList seen;
        // Matches only at the start of a line and only names with two leading hyphens. Hence
        // color-scheme is not captured and is counted separately below.
        static const QRegularExpression declaration(R"(^\s*(--[a-z-]+):)", QRegularExpression::MultilineOption);
        for (auto it = declaration.globalMatch(css); it.hasNext();) seen.append(it.next().captured(1));
        // Comparing whole lists catches a missing, repeated or misplaced property alike.
        QCOMPARE(seen, expected);
        QCOMPARE(css.count("color-scheme: dark"), 1);
    }

    void auroraToNeonChangesOnlyTheThemeValues() {
        const QStringList aurora = WardletTheme::webThemeCSS(WardletTheme::Aurora).split('\n');
        const QStringList neon = WardletTheme::webThemeCSS(WardletTheme::Neon).split('\n');
        // Lines are compared by index below, which makes sense only when both sheets have the same
        // number of them.
        QCOMPARE(neon.size(), aurora.size());
        QStringList changed;
        for (qsizetype i = 0; i < aurora.size(); ++i) {
            if (aurora[i] == neon[i]) continue;
            // Only what follows the property name differs.
            const qsizetype colon = aurora[i].indexOf(": ");
            // A differing line without ": ", such as a selector, gives -1 and fails here.
            QVERIFY(colon > 0);
            QCOMPARE(neon[i].left(colon + 2), aurora[i].left(colon + 2));
            changed.append(aurora[i].left(colon).trimmed());
        }
        // Eleven theme values give twelve lines, as the accent also colours the hovered scrollbar
        // thumb. That rule is on one line, so the text before its first ": " includes the
        // selector. Aurora and Neon differ in all eleven; Aurora and Sunset share the four allow
        // values and the block colour, so that pair would give a shorter list.
        const QStringList expected = {
            "--accent", "--accent-bg", "--allow", "--allow-hover", "--allow-bg", "--allow-border", "--block",
            "--block-hover", "--block-bg", "--block-border", "background", "::-webkit-scrollbar-thumb:hover { background"};
        QCOMPARE(changed, expected);
    }

    void graphiteKeepsItsWebAccent() {
        const QString css = WardletTheme::webThemeCSS(WardletTheme::Graphite);
        // The two accents differ on purpose for this theme, so neither may be derived from the
        // other.
        QVERIFY(css.contains("--accent: #D1D5DB !important;"));
        QCOMPARE(WardletTheme::accent(WardletTheme::Graphite), QColor("#F3F4F6"));
    }

    void readingTwiceGivesEqualTexts() {
        QCOMPARE(WardletTheme::webThemeCSS(WardletTheme::Sunset), WardletTheme::webThemeCSS(WardletTheme::Sunset));
    }

    // The sheet addresses the dashboard's own names: each class it names is
    // used by the dashboard's sources, each property declared by its tokens.
    void targetsTheDashboardsNames() {
        const QString css = WardletTheme::webThemeCSS(WardletTheme::Aurora);
        // The test needs WARDLET_SOURCE_DIR to name the source tree. The check on the sources
        // below fails when nothing was read.
        const QString root = qEnvironmentVariable("WARDLET_SOURCE_DIR") + "/dashboard/src";
        QString sources;
        QDirIterator it(root, {"*.tsx", "*.ts", "*.css"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) sources += readText(it.next());
        QVERIFY(!sources.isEmpty());
        const QString tokens = readText(root + "/styles/tokens.css");

        static const QRegularExpression className(R"(\.([a-z][a-z0-9-]*))");
        QSet<QString> classes;
        for (const QString& line : css.split('\n')) {
            // Only the multi-line declarations are indented. A selector list continued on a second
            // line must therefore start without a blank, or its classes go unchecked. One-line
            // rules are searched too, but 0.18 is no class, since a letter must follow the dot.
            if (line.startsWith(' ')) continue;  // declarations
            for (auto m = className.globalMatch(line); m.hasNext();) classes.insert(m.next().captured(1));
        }
        // Shows that the extraction works; with an empty set the loop below would pass without
        // checking anything.
        QVERIFY(classes.contains("nav-tab-icon"));
        for (const QString& c : classes) {
            // The name must stand between delimiters: "nav-tab-icon" does not count as a use of
            // "nav-tab", because a hyphen is not among the closing characters.
            const QRegularExpression used("[\"' .]" + QRegularExpression::escape(c) + "[\"' {,:.]");
            QVERIFY2(used.match(sources).hasMatch(), qPrintable(c));
        }
        static const QRegularExpression property(R"(^\s*(--[a-z-]+):)", QRegularExpression::MultilineOption);
        for (auto m = property.globalMatch(css); m.hasNext();) {
            const QString p = m.next().captured(1);
            // The indent and the colon ask for a declaration: "  --panel:" is matched neither by
            // --panel-card nor by a use in var(--panel).
            QVERIFY2(tokens.contains("  " + p + ":"), qPrintable(p));
        }
    }
};

}  // namespace wardlet::app::design

QTEST_GUILESS_MAIN(wardlet::app::design::WebThemeCSSTest)
#include "web_theme_css_test.moc"
