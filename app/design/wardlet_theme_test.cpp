/*
 * Checks the theme's names and colours, then how the shared Appearance object stores a theme name
 * and passes it on to its theme. The first tests call only static functions and need no state. The
 * later ones share one settings store and one Appearance instance, so each sets the stored name it
 * needs before it compares. The store is emptied before the first test and after the last.
 */
#include "design/appearance.hpp"
#include "design/theme_palette.hpp"
#include "design/wardlet_theme.hpp"

#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace wardlet::app::design {

class WardletThemeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // Must come before the first QSettings(), which picks its store by this name. It differs
        // from the app's own organization name, so clear() leaves the app's settings alone.
        QCoreApplication::setOrganizationName("wardlet-design-test");
        QSettings().clear();
    }
    void cleanupTestCase() { QSettings().clear(); }

    void rawNames_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("expected");  // -1: no theme
        QTest::newRow("aurora") << "aurora" << int(WardletTheme::Aurora);
        QTest::newRow("sunset") << "sunset" << int(WardletTheme::Sunset);
        QTest::newRow("neon") << "neon" << int(WardletTheme::Neon);
        QTest::newRow("graphite") << "graphite" << int(WardletTheme::Graphite);
        QTest::newRow("capital") << "Aurora" << -1;
        QTest::newRow("all capitals") << "NEON" << -1;
        QTest::newRow("leading blank") << " sunset" << -1;
        QTest::newRow("trailing blank") << "graphite " << -1;
        QTest::newRow("other name") << "ocean" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void rawNames() {
        QFETCH(QString, raw);
        QFETCH(int, expected);
        const auto c = WardletTheme::fromRawValue(raw);
        // An absent case is flattened to -1 so that one integer column covers both outcomes:
        // "ocean" gives -1 here and Aurora, which is 0, from the fallback below.
        QCOMPARE(c ? int(*c) : -1, expected);
        QCOMPARE(int(WardletTheme::fromRawValueOrAurora(raw)), expected < 0 ? int(WardletTheme::Aurora) : expected);
        // The way back is checked only for recognised names, as the others have no case to name.
        if (c) QCOMPARE(WardletTheme::rawValue(*c), raw);
    }

    void casesInOrder() {
        // The order matters as well as the names: it is that of allCases.
        QCOMPARE(WardletTheme::allRawValues(), (QStringList{"aurora", "sunset", "neon", "graphite"}));
    }

    void accentIsTheSecondPrimaryColour_data() {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QColor>("accent");
        // The expected colours are typed out here rather than read from the table, so an edit to
        // the table shows up. Aurora's primary pair is 38BDF8 and 34D399, and its accent is the
        // latter.
        QTest::newRow("aurora") << int(WardletTheme::Aurora) << QColor("#34D399");
        QTest::newRow("sunset") << int(WardletTheme::Sunset) << QColor("#FB7185");
        QTest::newRow("neon") << int(WardletTheme::Neon) << QColor("#00BBF9");
        QTest::newRow("graphite") << int(WardletTheme::Graphite) << QColor("#F3F4F6");
    }
    void accentIsTheSecondPrimaryColour() {
        QFETCH(int, theme);
        QFETCH(QColor, accent);
        const auto c = WardletTheme::Case(theme);
        QCOMPARE(WardletTheme::accent(c), accent);
        // value(1) gives an invalid colour when the list is too short, so a shortened pair fails
        // the comparison instead of reading past the end.
        QCOMPARE(WardletTheme::primaryColors(c).value(1), accent);
        QCOMPARE(WardletTheme::primaryColors(c), WardletTheme::primaryColors(c));
    }

    void paletteRepeatsThemeColoursByValue() {
        // The palette and the theme table each have to give these colours; changing one alone
        // fails here.
        QCOMPARE(Theme::teal(), WardletTheme::accent(WardletTheme::Aurora));
        QCOMPARE(Theme::blue(), WardletTheme::primaryColors(WardletTheme::Aurora).first());
        QCOMPARE(Theme::violet(), WardletTheme::secondaryColors(WardletTheme::Aurora).first());
        QCOMPARE(Theme::coral(), WardletTheme::accent(WardletTheme::Sunset));
        QCOMPARE(Theme::amber(), WardletTheme::primaryColors(WardletTheme::Sunset).first());
    }

    void storedNameFallsBackToAurora_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("neon") << "neon" << int(WardletTheme::Neon);
        QTest::newRow("capital") << "Neon" << int(WardletTheme::Aurora);
        QTest::newRow("empty") << "" << int(WardletTheme::Aurora);
        QTest::newRow("graphite") << "graphite" << int(WardletTheme::Graphite);
    }
    void storedNameFallsBackToAurora() {
        QFETCH(QString, stored);
        QFETCH(int, expected);
        // Written straight to the store, past Appearance, so the instance learns of it only
        // through reload().
        QSettings().setValue(Appearance::kThemeKey, stored);
        Appearance* a = Appearance::instance();
        a->reload();
        // The name is kept as stored even when it is no theme: "Neon" stays "Neon" while the theme
        // itself falls back to Aurora.
        QCOMPARE(a->themeName(), stored);
        QCOMPARE(int(a->theme()->value()), expected);
    }

    void writingTheThemeStoresAndNotifies() {
        Appearance* a = Appearance::instance();
        // Starts from a known name, whatever the tests before left behind, so that "sunset" is a
        // real change. The spies are made after this call and count only the second one.
        a->setThemeName("aurora");
        QSignalSpy themeChanged(a, &Appearance::themeChanged);
        QSignalSpy valueChanged(a->theme(), &WardletTheme::valueChanged);
        a->setThemeName("sunset");
        QCOMPARE(themeChanged.size(), 1);
        QCOMPARE(valueChanged.size(), 1);
        QCOMPARE(QSettings().value(Appearance::kThemeKey).toString(), QStringLiteral("sunset"));
        QCOMPARE(a->theme()->rawValue(), QStringLiteral("sunset"));
        QCOMPARE(Appearance::create(nullptr, nullptr), a);  // every engine shares the owner
    }

    void nothingStoredIsAurora() {
        // A missing key differs from an empty one: here the name itself reads "aurora", whereas a
        // stored empty text stays empty and only the theme falls back.
        QSettings().remove(Appearance::kThemeKey);
        Appearance* a = Appearance::instance();
        a->reload();
        QCOMPARE(a->themeName(), QStringLiteral("aurora"));
        QCOMPARE(a->theme()->value(), WardletTheme::Aurora);
    }
};

}  // namespace wardlet::app::design

// QColor and the settings need no GUI application, so the tests run without a display.
QTEST_GUILESS_MAIN(wardlet::app::design::WardletThemeTest)
#include "wardlet_theme_test.moc"
