// The tray's menu is menuEntries drawn as menu actions, rebuilt when it is
// shown and when the model changes; choosing an action runs its entry.
#include <QTemporaryDir>
#include <QTest>

#include "design/design_style.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"
#include "shell/shell.hpp"
#include "views/testing/menu_states.hpp"

namespace wardlet::app::shell {

namespace {

using model::ActionLog;
using model::RecordedAction;
using views::MenuEntry;

// One line per entry (submenu items indented), the same for the drawn menu
// and for its entries: "-" for disabled, the status dot's colour, the title,
// the shortcut, the check state, "*" for bold; separators "----".
QString statusDot(bool healthy) { return healthy ? "(green) " : "(orange) "; }

// Samples the middle of the dot, away from its antialiased rim. An unexpected colour is returned
// as its hex name, so it shows up in the text of the failed comparison.
QString dotOf(const QAction& a) {
    const QColor c = a.icon().pixmap(QSize(8, 8)).toImage().pixelColor(4, 4);
    if (c == QColor("#4ADE80")) return statusDot(true);
    if (c == QColor("#FB923C")) return statusDot(false);
    return "(" + c.name() + ") ";
}

// Reads back what was really drawn. Its format must match the overload for entries character for
// character, since the tests compare the two: a disabled status with an orange dot gives
// "-(orange) No server found yet *".
QStringList render(const QMenu& menu, const QString& indent = {}) {
    QStringList lines;
    for (const QAction* a : menu.actions()) {
        if (a->isSeparator()) {
            lines << indent + "----";
            continue;
        }
        QString line = indent + (a->isEnabled() ? "" : "-");
        // Asked of every action, so an icon on a plain item would show as a difference.
        if (!a->icon().isNull()) line += dotOf(*a);
        line += a->text();
        if (!a->shortcut().isEmpty()) line += " [" + a->shortcut().toString() + "]";
        if (a->isCheckable()) line += a->isChecked() ? " (on)" : " (off)";
        if (a->font().bold()) line += " *";
        lines << line;
        if (a->menu()) lines << render(*a->menu(), indent + "  ");
    }
    return lines;
}

// The expected side: dot, check state and bold follow from the entry's kind here, where the other
// overload reads them from the action.
QStringList render(const QList<MenuEntry>& entries, const QString& indent = {}) {
    QStringList lines;
    for (const MenuEntry& e : entries) {
        if (e.kind == MenuEntry::Kind::separator) {
            lines << indent + "----";
            continue;
        }
        QString line = indent + (e.enabled ? "" : "-");
        if (e.kind == MenuEntry::Kind::status) line += statusDot(e.healthy);
        line += e.title;
        if (!e.shortcut.isEmpty()) line += " [" + e.shortcut.toString() + "]";
        if (e.kind == MenuEntry::Kind::toggle) line += e.checked ? " (on)" : " (off)";
        if (e.kind == MenuEntry::Kind::status) line += " *";
        lines << line;
        // Done for every kind; an entry without children adds no lines.
        lines << render(e.children, indent + "  ");
    }
    return lines;
}

// The action at "Submenu/Title" or "Title".
QAction* find(const QMenu& menu, const QString& path) {
    // "Pause Protection/1 minute" gives the head "Pause Protection" and the rest "1 minute"; a
    // path without a slash leaves the rest empty, which ends the search at this level.
    const QString head = path.section('/', 0, 0);
    const QString rest = path.section('/', 1);
    for (QAction* a : menu.actions()) {
        if (a->text() != head) continue;
        if (rest.isEmpty()) return a;
        // The first action with a matching title decides: if it has no submenu, the search ends
        // with null rather than going on to a later action of the same title.
        return a->menu() ? find(*a->menu(), rest) : nullptr;
    }
    return nullptr;
}

}  // namespace

// Collects each effect a menu choice can have outside the windows: actions sent to the model,
// addresses opened and requests to quit. Tests can then check that the expected effect happened
// and the others did not.
class TrayMenuTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    platform::FakeClock clock;
    api::Http http{clock};
    platform::FakeKeychain keychain;
    std::unique_ptr<QSettings> settings;
    ActionLog actions;
    // Holds a pointer to the action log and is given the objects above, so it is declared after
    // them and destroyed before them.
    std::unique_ptr<model::AppModel> m;
    QList<QUrl> opened;
    int quits = 0;

    // The hooks only take notes, so no browser starts and the test process keeps running. The
    // shell keeps a reference to the engine, which the caller must therefore declare first.
    std::unique_ptr<Shell> shell(QQmlEngine& engine) {
        return std::make_unique<Shell>(
            engine, *m,
            Shell::Hooks{[this](const QUrl& url) { opened << url; }, [this] { ++quits; }});
    }

    void enter(const QString& state) { views::testing::enterMenuState(*m, state); }

  private slots:
    // As the app does before its first engine.
    void initTestCase() { design::useDesignStyle(); }

    void init() {
        QTest::failOnWarning(QRegularExpression(".*"));
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        // The settings file is the same for all test functions, so values stored by an earlier one
        // are removed.
        settings->clear();
        settings->setValue(model::kDataDirectoryKey, dir.path());
        actions.clear();
        opened.clear();
        quits = 0;
        model::AppModel::Deps deps{*settings, clock, http, keychain};
        // A fixed locale and time zone keep the menu's texts the same on every machine.
        deps.presentation = {QLocale::c(), QTimeZone::utc()};
        deps.recordActions = &actions;
        m = std::make_unique<model::AppModel>(deps);
    }

    // The drawn menu is the entries, whatever the state; the status line a
    // disabled first item with its dot and bold headline.
    void menuDrawsTheEntries_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("status");
        QTest::newRow("no server") << "none" << "-(orange) No server found yet *";
        QTest::newRow("routing, blocking on") << "routing" << "-(green) Office: On for this Mac *";
        QTest::newRow("blocking paused") << "paused" << "-(orange) Office: Paused until you turn it on *";
        QTest::newRow("pending approval")
            << "pending" << "-(orange) Office: Waiting for the admin to approve this Mac *";
        QTest::newRow("local service") << "local" << "-(orange) This Mac: Connected (not routing DNS) *";
        QTest::newRow("no web address") << "ftp" << "-(orange) Files: Connected (not routing DNS) *";
    }
    void menuDrawsTheEntries() {
        QFETCH(QString, state);
        QFETCH(QString, status);
        enter(state);
        QQmlEngine engine;
        auto s = shell(engine);
        // The shell's constructor has already filled the menu, so it need not be shown first.
        const QStringList drawn = render(s->menu());
        QCOMPARE(drawn, render(views::menuEntries(*m)));
        // Spelled out in the table, because the comparison above would also hold if the entries
        // themselves were wrong.
        QCOMPARE(drawn.first(), status);
        // Each known server adds one line to a fixed number of others, so a line missing from both
        // renderings is noticed here.
        QCOMPARE(drawn.size(), 12 + 8 + m->known().size());
        // Drawing, which includes setting the check marks, must not run an entry.
        QVERIFY(actions.isEmpty());
    }

    // Each action runs its entry: the model's action, the window, the
    // browser or the end of the app.
    void choosingRunsTheEntry_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("path");
        QTest::addColumn<ActionLog>("sent");
        QTest::addColumn<QList<QUrl>>("browsed");
        QTest::addColumn<int>("quit");
        const QList<QUrl> none;
        // A toggle's entry carries the state to change to: with blocking on it sends false, and in
        // the paused row below it sends true.
        QTest::newRow("blocking off") << "routing" << "Ad & Tracker Blocking"
                                      << ActionLog{{"setBlocking", {false}}} << none << 0;
        QTest::newRow("blocking on") << "paused" << "Ad & Tracker Blocking"
                                     << ActionLog{{"setBlocking", {true}}} << none << 0;
        // The first value is the wanted state, the second the fixed false that Shell::run()
        // passes.
        QTest::newRow("routing, never the takeover")
            << "routing" << "Route System DNS" << ActionLog{{"setDNS", {false, false}}} << none << 0;
        // One minute travels as 60.
        QTest::newRow("pause a minute") << "routing" << "Pause Protection/1 minute"
                                        << ActionLog{{"pause", {60}}} << none << 0;
        // A pause with no end is sent as 0.
        QTest::newRow("until I resume") << "routing" << "Pause Protection/Until I resume"
                                        << ActionLog{{"pause", {0}}} << none << 0;
        QTest::newRow("another server") << "routing" << "Active Server/Lab"
                                        << ActionLog{{"select", {"s2"}}} << none << 0;
        QTest::newRow("the checked server again reconnects")
            << "routing" << "Active Server/Office" << ActionLog{{"select", {"s1"}}} << none << 0;
        QTest::newRow("browser") << "routing" << "Open Web Dashboard in Browser…" << ActionLog{}
                                 << QList<QUrl>{QUrl("http://192.0.2.10:8553")} << 0;
        // The action stays enabled, but its entry has no valid argument, so Shell::run() returns
        // without calling the hook.
        QTest::newRow("no web address opens nothing")
            << "ftp" << "Open Web Dashboard in Browser…" << ActionLog{} << none << 0;
        QTest::newRow("quit") << "none" << "Quit Wardlet" << ActionLog{} << none << 1;
    }
    void choosingRunsTheEntry() {
        QFETCH(QString, state);
        QFETCH(QString, path);
        QFETCH(ActionLog, sent);
        QFETCH(QList<QUrl>, browsed);
        QFETCH(int, quit);
        enter(state);
        QQmlEngine engine;
        auto s = shell(engine);
        QAction* action = find(s->menu(), path);
        QVERIFY2(action, qPrintable(path));
        // Triggering a disabled action does nothing, which would look like success in a row that
        // expects no effect.
        QVERIFY(action->isEnabled());
        action->trigger();
        // All three records are compared in every row, so an entry with a second, unwanted effect
        // fails as well.
        QCOMPARE(actions, sent);
        QCOMPARE(opened, browsed);
        QCOMPARE(quits, quit);
        QVERIFY(!s->mainWindow());
    }

    void choosingTheWindowOpensIt() {
        QQmlEngine engine;
        auto s = shell(engine);
        QVERIFY(!s->mainWindow());
        find(s->menu(), "Open Wardlet Window…")->trigger();
        QVERIFY(s->mainWindow());
        QVERIFY(s->mainWindow()->isVisible());
        QVERIFY(actions.isEmpty());
    }

    // A model change redraws the menu on the next turn of the event loop;
    // showing it redraws it at once.
    void menuFollowsTheModel() {
        enter("routing");
        QQmlEngine engine;
        auto s = shell(engine);
        QVERIFY(find(s->menu(), "Ad & Tracker Blocking")->isChecked());
        m->setBlocking(api::BlockingState{.enabled = false});
        // The action is looked up again on each try, because the rebuild deletes the old actions
        // and a pointer kept from before would dangle.
        QTRY_VERIFY(!find(s->menu(), "Ad & Tracker Blocking")->isChecked());
        QVERIFY(!find(s->menu(), "Pause Protection")->isEnabled());
        QCOMPARE(render(s->menu()), render(views::menuEntries(*m)));

        // The new list leaves out Lab, which was there to choose in the "routing" state.
        m->setKnown({{"s1", "Office", "http://192.0.2.10:8553"}});
        // Emits the signal without opening a menu. Shell::fillMenu() runs inside this call and
        // stops the queued rebuild, so the checks below need no waiting.
        QVERIFY(QMetaObject::invokeMethod(&s->menu(), "aboutToShow"));
        QCOMPARE(render(s->menu()), render(views::menuEntries(*m)));
        QVERIFY(!find(s->menu(), "Active Server/Lab"));
    }
};

}  // namespace wardlet::app::shell

QTEST_MAIN(wardlet::app::shell::TrayMenuTest)
#include "tray_menu_test.moc"
