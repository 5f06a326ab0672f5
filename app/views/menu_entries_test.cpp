/*
 * Turns the menu into text lines and compares them with the expected ones, so a change in order,
 * wording, enabling, shortcut or argument fails a row. A fresh model over a fake clock, a fake
 * keychain and emptied settings is built before each row. One table puts that model into a named
 * state; the other gives it a single server and looks at the browser entry alone.
 */
#include "views/menu_entries.hpp"

#include <QTemporaryDir>
#include <QTest>

#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"
#include "views/testing/menu_states.hpp"

namespace wardlet::app::views {

namespace {

// What the user sees and what choosing does, one line per entry (submenu
// items indented): "title [shortcut] (on|off) -> effect(argument)", a "-"
// prefix for a disabled entry (the status line always is: it does nothing).
QStringList render(const QList<MenuEntry>& entries, const QString& indent = {}) {
    // Indexed by the effect's enum value, so the names must stand in the order of
    // MenuEntry::Effect: pause is 4 and finds "pause". A new effect in the middle of the enum
    // needs its name at the same place here.
    static const char* const effects[] = {"",      "openMainWindow", "setBlocking",   "setDNS",
                                          "pause", "select",         "openInBrowser", "quit"};
    QStringList lines;
    for (const MenuEntry& e : entries) {
        // Separators end here, before title and effect are looked at.
        if (e.kind == MenuEntry::Kind::separator) {
            lines << indent + "----";
            continue;
        }
        QString line = indent + (e.enabled ? "" : "-");
        if (e.kind == MenuEntry::Kind::status) line += e.healthy ? "(green) " : "(orange) ";
        line += e.title;
        if (!e.shortcut.isEmpty()) line += " [" + e.shortcut.toString() + "]";
        if (e.kind == MenuEntry::Kind::toggle) line += e.checked ? " (on)" : " (off)";
        // An invalid argument turns into empty text, which gives "openInBrowser()"; a bool gives
        // "true" or "false". Submenus have no effect and so get no arrow.
        if (e.effect != MenuEntry::Effect::none)
            line += QString(" -> ") + effects[int(e.effect)] + "(" + e.argument.toString() + ")";
        lines << line;
        // Children follow their parent two spaces deeper. An entry without children adds no lines.
        lines << render(e.children, indent + "  ");
    }
    return lines;
}

const QStringList kPauses{"5 seconds", "10 seconds", "30 seconds", "1 minute",
                          "5 minutes", "15 minutes", "30 minutes", "Until I resume"};
const QList<int> kPauseSeconds{5, 10, 30, 60, 300, 900, 1800, 0};

// The lines render() gives for the pause submenu's children, indent included. A disabled first
// preset reads "  -5 seconds -> pause(5)".
QStringList pauses(bool enabled) {
    QStringList lines;
    for (qsizetype i = 0; i < kPauses.size(); ++i)
        lines << QString("  %1%2 -> pause(%3)")
                     .arg(enabled ? "" : "-", kPauses[i])
                     .arg(kPauseSeconds[i]);
    return lines;
}

}  // namespace

class MenuEntriesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // The order of these members matters: http is built from clock, and the model, declared last,
    // is destroyed before the objects it was given.
    platform::FakeClock clock;
    api::Http http{clock};
    platform::FakeKeychain keychain;
    std::unique_ptr<QSettings> settings;
    model::ActionLog actions;
    std::unique_ptr<model::AppModel> m;

  private slots:
    // Qt Test calls this before each data row, so no row sees the model of the one before.
    void init() {
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        // The ini file lives as long as the test object's directory, so what an earlier row stored
        // has to be cleared.
        settings->clear();
        settings->setValue(model::kDataDirectoryKey, dir.path());
        model::AppModel::Deps deps{*settings, clock, http, keychain};
        // A fixed locale and time zone keep texts the same on every machine.
        deps.presentation = {QLocale::c(), QTimeZone::utc()};
        deps.recordActions = &actions;
        m = std::make_unique<model::AppModel>(deps);
    }

    void entriesFollowTheState_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("menu");
        const QString open = "Open Wardlet Window… [Ctrl+O] -> openMainWindow()";
        const QString quit = "Quit Wardlet [Ctrl+Q] -> quit()";
        const QString office = "http://192.0.2.10:8553";
        // The pause submenu keeps its children, all disabled. The server submenu has no lines
        // under it, and the browser entry is disabled and has no argument.
        QTest::newRow("no server")
            << "none"
            << (QStringList{"-(orange) No server found yet", "----", open, "----",
                            "-Ad & Tracker Blocking (off) -> setBlocking(true)",
                            "-Route System DNS (off) -> setDNS(true)", "-Pause Protection"}
                << pauses(false)
                << QStringList{"----", "-Active Server",
                               "-Open Web Dashboard in Browser… -> openInBrowser()", "----", quit});
        // Both switches show on and therefore ask for false. The selected server still carries its
        // select effect.
        QTest::newRow("routing, blocking on")
            << "routing"
            << (QStringList{"-(green) Office: On for this Mac", "----", open, "----",
                            "Ad & Tracker Blocking (on) -> setBlocking(false)",
                            "Route System DNS (on) -> setDNS(false)", "Pause Protection"}
                << pauses(true)
                << QStringList{"----", "Active Server", "  Office (on) -> select(s1)",
                               "  Lab (off) -> select(s2)",
                               "Open Web Dashboard in Browser… -> openInBrowser(" + office + ")",
                               "----", quit});
        // Blocking is off while the link is ready, so its switch stays enabled and asks for true,
        // but the pauses are disabled: there is nothing to pause.
        QTest::newRow("blocking paused: no pauses")
            << "paused"
            << (QStringList{"-(orange) Office: Paused until you turn it on", "----", open, "----",
                            "Ad & Tracker Blocking (off) -> setBlocking(true)",
                            "Route System DNS (on) -> setDNS(false)", "-Pause Protection"}
                << pauses(false)
                << QStringList{"----", "Active Server", "  Office (on) -> select(s1)",
                               "  Lab (off) -> select(s2)",
                               "Open Web Dashboard in Browser… -> openInBrowser(" + office + ")",
                               "----", quit});
        // The link is not ready, which disables both switches and the pauses. The server list and
        // the browser entry do not depend on the link.
        QTest::newRow("pending approval: servers and browser only")
            << "pending"
            << (QStringList{"-(orange) Office: Waiting for the admin to approve this Mac", "----",
                            open, "----", "-Ad & Tracker Blocking (off) -> setBlocking(true)",
                            "-Route System DNS (off) -> setDNS(true)", "-Pause Protection"}
                << pauses(false)
                << QStringList{"----", "Active Server", "  Office (on) -> select(s1)",
                               "  Lab (off) -> select(s2)",
                               "Open Web Dashboard in Browser… -> openInBrowser(" + office + ")",
                               "----", quit});
        // A missing helper disables the DNS switch alone; blocking and pauses need no more than
        // the ready link and blocking being on.
        QTest::newRow("local service: no helper, no routing switch")
            << "local"
            << (QStringList{"-(orange) This Mac: Connected (not routing DNS)", "----", open, "----",
                            "Ad & Tracker Blocking (on) -> setBlocking(false)",
                            "-Route System DNS (off) -> setDNS(true)", "Pause Protection"}
                << pauses(true)
                << QStringList{
                       "----", "Active Server", "  This Mac (on) -> select(local)",
                       "Open Web Dashboard in Browser… -> openInBrowser(http://127.0.0.1:8553)",
                       "----", quit});
        // A server is there, so the entry is enabled, yet its address gives no URL and the
        // parentheses stay empty.
        QTest::newRow("no web address: enabled, opens nothing")
            << "ftp"
            << (QStringList{"-(orange) Files: Connected (not routing DNS)", "----", open, "----",
                            "Ad & Tracker Blocking (on) -> setBlocking(false)",
                            "Route System DNS (off) -> setDNS(true)", "Pause Protection"}
                << pauses(true)
                << QStringList{"----", "Active Server", "  Files (on) -> select(f)",
                               "Open Web Dashboard in Browser… -> openInBrowser()", "----", quit});
    }
    void entriesFollowTheState() {
        QFETCH(QString, state);
        QFETCH(QStringList, menu);
        testing::enterMenuState(*m, state);
        const QStringList shown = render(menuEntries(*m));
        // The comparison reports only the first difference, so the whole menu is printed too, one
        // entry per line.
        if (shown != menu) qWarning().noquote() << shown.join('\n');
        QCOMPARE(shown, menu);
    }

    // Only absolute http and https addresses with a host go to the browser.
    void browserAddresses_data() {
        QTest::addColumn<QString>("api");
        QTest::addColumn<bool>("opens");
        QTest::newRow("http") << "http://192.0.2.10:8553" << true;
        QTest::newRow("https") << "https://dns.example" << true;
        QTest::newRow("IPv6") << "http://[2001:db8::1]:8553" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        // Host and port are not enough: without a scheme the address is refused.
        QTest::newRow("no scheme") << "192.0.2.10:8553" << false;
        QTest::newRow("no host") << "http://" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank inside") << "http://a b" << false;
    }
    void browserAddresses() {
        QFETCH(QString, api);
        QFETCH(bool, opens);
        // One server with the row's address, selected so that the menu has a server to open.
        m->setKnown({{"x", "X", api}});
        m->setSelectedID("x");
        const QList<MenuEntry> entries = menuEntries(*m);
        // Index 9 counts the four entries above the switches, the two switches, the pauses, a
        // separator and the servers. The effect check below catches a shifted menu before the
        // argument is judged.
        const MenuEntry& browser = entries[9];
        QCOMPARE(browser.effect, MenuEntry::Effect::openInBrowser);
        QVERIFY(browser.enabled);
        QCOMPARE(browser.argument.isValid(), opens);
        if (opens) QCOMPARE(browser.argument.toUrl(), QUrl(api));
    }
};

}  // namespace wardlet::app::views

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(wardlet::app::views::MenuEntriesTest)
#include "menu_entries_test.moc"
