// The Settings page's awaited actions and choices: Apply and Revert all,
// the confirmations, the uninstall sheet, the theme tiles and the port
// field, each with the exact call it makes and its busy state; and two
// copies of the page, each with its own state.
import QtQuick
import QtTest
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

TestCase {
    id: testCase
    name: "SettingsActions"
    width: 780
    height: 720
    when: windowShown
    // The pages are shown, as in a window.
    visible: true

    readonly property var loaded: ({ pf: true, pf_active: true, pf_port: 5300, sysdns: false, remote_dns: "" })
    readonly property var unloaded: ({ pf: false, pf_active: false, pf_port: 5300, sysdns: false, remote_dns: "" })
    property string themeBefore

    Component { id: page; SettingsView {} }
    SignalSpy { id: themeWrites; target: Appearance; signalName: "themeChanged" }

    function init() {
        failOnWarning(/.*/)
        fixture.reset()
        themeBefore = Appearance.themeName
    }
    function cleanup() {
        fixture.reset()
        Appearance.themeName = themeBefore
    }

    function show(fields, width) {
        for (const field in (fields || {})) fixture.set(field, fields[field])
        const view = createTemporaryObject(page, testCase, { model: fixture.model, width: width || testCase.width, height: testCase.height })
        verify(view)
        return view
    }
    function named(root, name) {
        const found = findChild(root, name)
        verify(found, name)
        return found
    }
    function tick(box) {
        box.toggle()
        box.toggled()
    }

    // netChanged and the routing card's buttons, from the daemon's state
    // and the user's choice.
    function test_applyMatrix_data() {
        return [
            { tag: "no status", localNet: null, tick: false, checked: false, apply: false, revert: false,
              note: "Status unavailable." },
            { tag: "no status, ticked", localNet: null, tick: true, checked: true, apply: false, revert: false,
              note: "Status unavailable." },
            { tag: "loaded", localNet: testCase.loaded, tick: false, checked: true, apply: false, revert: true,
              note: "Intercepting DNS with pf (port 53 → 5300). System DNS settings are unchanged." },
            { tag: "loaded, unticked", localNet: testCase.loaded, tick: true, checked: false, apply: true, revert: true,
              note: "Intercepting DNS with pf (port 53 → 5300). System DNS settings are unchanged." },
            { tag: "off", localNet: testCase.unloaded, tick: false, checked: false, apply: false, revert: false,
              note: "pf interception is off. Wardlet is not receiving DNS queries." },
            { tag: "off, ticked", localNet: testCase.unloaded, tick: true, checked: true, apply: true, revert: false,
              note: "pf interception is off. Wardlet is not receiving DNS queries." },
            { tag: "off, forwarding still set", localNet: Object.assign({}, testCase.unloaded, { remote_dns: "192.0.2.1:53" }),
              tick: false, checked: false, apply: false, revert: false,
              note: "pf interception is off. Wardlet is not receiving DNS queries." },
        ]
    }
    function test_applyMatrix(row) {
        const view = show({ link: { kind: "ready" }, localNet: row.localNet, helperNote: row.localNet ? row.note : "" })
        const box = named(view, "interceptCheckbox")
        if (row.tick) tick(box)
        compare(box.checked, row.checked)
        compare(named(view, "applyButton").enabled, row.apply)
        compare(named(view, "revertAllButton").enabled, row.revert)
        compare(named(view, "routingNote").text, row.note)
        compare(named(view, "interceptDetail").text,
                "Sends every port-53 query from this Mac to Wardlet (port 5300). System DNS settings are not changed.")
        compare(fixture.actions(), [])
    }

    function test_tickingBackDisablesApply() {
        const view = show({ link: { kind: "ready" }, localNet: testCase.loaded })
        const box = named(view, "interceptCheckbox")
        tick(box)
        verify(named(view, "applyButton").enabled)
        tick(box)
        verify(!named(view, "applyButton").enabled)
    }

    // Apply and Revert all wait for the daemon; a poll meanwhile does not
    // move the checkbox, which then shows what the daemon reports.
    function test_applyAndRevertAreBusy_data() {
        return [
            { tag: "apply", button: "applyButton", from: testCase.unloaded, args: [true, false, undefined],
              busyLabel: "Applying…", after: testCase.unloaded, checked: false },
            { tag: "apply that took", button: "applyButton", from: testCase.unloaded, args: [true, false, undefined],
              busyLabel: "Applying…", after: testCase.loaded, checked: true },
            { tag: "revert all", button: "revertAllButton", from: testCase.loaded, args: [false, false, ""],
              busyLabel: "Applying…", after: testCase.unloaded, checked: false },
        ]
    }
    function test_applyAndRevertAreBusy(row) {
        const view = show({ link: { kind: "ready" }, localNet: row.from })
        const box = named(view, "interceptCheckbox")
        const apply = named(view, "applyButton")
        const revert = named(view, "revertAllButton")
        if (row.button === "applyButton") tick(box)
        named(view, row.button).clicked()
        compare(fixture.actions(), [{ name: "setNetwork", args: row.args }])
        compare(apply.text, row.busyLabel)
        verify(!apply.enabled)
        verify(!revert.enabled)
        const during = box.checked
        fixture.set("localNet", row.from === testCase.loaded ? testCase.unloaded : testCase.loaded)
        compare(box.checked, during)
        fixture.set("localNet", row.after)
        fixture.answer("setNetwork", null)
        tryCompare(apply, "text", "Apply")
        compare(box.checked, row.checked)
        compare(apply.enabled, false)
    }

    // The checkbox follows the daemon's redirect when idle.
    function test_checkboxFollowsTheDaemon() {
        const view = show({ link: { kind: "ready" }, localNet: testCase.unloaded })
        const box = named(view, "interceptCheckbox")
        verify(!box.checked)
        fixture.set("localNet", testCase.loaded)
        verify(box.checked)
        fixture.set("localNet", null)
        verify(box.checked)
        compare(named(view, "routingNote").text, "Status unavailable.")
    }

    // Each confirmation: Cancel calls nothing; the destructive button calls
    // its action once; both close the dialog.
    function test_confirmations_data() {
        return [
            { tag: "stop, cancelled", open: "stopServiceButton", dialog: "confirmStopDialog", confirm: false,
              title: "Stop the local Wardlet service?", destructive: "Revert DNS and stop", calls: [] },
            { tag: "stop", open: "stopServiceButton", dialog: "confirmStopDialog", confirm: true,
              title: "Stop the local Wardlet service?", destructive: "Revert DNS and stop",
              calls: [{ name: "stopLocalService", args: [] }] },
            { tag: "restore, cancelled", open: "restoreDefaultsButton", dialog: "confirmRestoreDialog", confirm: false,
              title: "Restore macOS System Defaults?", destructive: "Restore System Defaults", calls: [] },
            { tag: "restore", open: "restoreDefaultsButton", dialog: "confirmRestoreDialog", confirm: true,
              title: "Restore macOS System Defaults?", destructive: "Restore System Defaults",
              calls: [{ name: "restoreSystemDefaults", args: [] }] },
        ]
    }
    function test_confirmations(row) {
        const view = show({ link: { kind: "ready" } })
        const dialog = named(view, row.dialog)
        verify(!dialog.visible)
        named(view, row.open).clicked()
        tryCompare(dialog, "opened", true)
        compare(dialog.title, row.title)
        const destructive = named(dialog.footer, "destructiveButton")
        compare(destructive.text, row.destructive)
        ;(row.confirm ? destructive : named(dialog.footer, "cancelButton")).clicked()
        tryCompare(dialog, "visible", false)
        compare(fixture.actions(), row.calls)
        compare(view.settings.confirmStop, false)
        compare(view.settings.confirmRestore, false)
    }

    // Escape closes a dialog and gives the focus back to its button.
    function test_escapeClosesAndReturnsFocus_data() {
        return [
            { tag: "stop", button: "stopServiceButton", dialog: "confirmStopDialog", flag: "confirmStop" },
            { tag: "restore", button: "restoreDefaultsButton", dialog: "confirmRestoreDialog", flag: "confirmRestore" },
            { tag: "uninstall", button: "uninstallButton", dialog: "uninstallSheet", flag: "showUninstallSheet" },
        ]
    }
    function test_escapeClosesAndReturnsFocus(row) {
        const view = show({ link: { kind: "ready" } })
        const button = named(view, row.button)
        button.forceActiveFocus()
        button.clicked()
        const dialog = named(view, row.dialog)
        tryCompare(dialog, "opened", true)
        verify(!button.activeFocus)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        verify(button.activeFocus)
        compare(view.settings[row.flag], false)
        compare(fixture.actions(), [])
    }

    // The restore keeps both card buttons off until it ends, however it ends.
    function test_restoreIsBusy_data() {
        return [{ tag: "restored", result: true }, { tag: "cancelled", result: false }]
    }
    function test_restoreIsBusy(row) {
        const view = show({ link: { kind: "ready" } })
        const restore = named(view, "restoreDefaultsButton")
        const uninstall = named(view, "uninstallButton")
        compare(restore.text, "Restore Defaults")
        restore.clicked()
        const dialog = named(view, "confirmRestoreDialog")
        tryCompare(dialog, "opened", true)
        named(dialog.footer, "destructiveButton").clicked()
        compare(restore.text, "Restoring…")
        verify(!restore.enabled)
        verify(!uninstall.enabled)
        fixture.answer("restoreSystemDefaults", row.result)
        tryCompare(restore, "text", "Restore Defaults")
        verify(restore.enabled)
        verify(uninstall.enabled)
    }

    // The sheet: 470 wide, the purge choice (on at first, kept while the
    // page lives), the text of what goes, and its busy state.
    function test_uninstallSheet_data() {
        return [
            { tag: "purge", untick: false, result: false },
            { tag: "keep data", untick: true, result: false },
            { tag: "quits", untick: false, result: true },
        ]
    }
    function test_uninstallSheet(row) {
        const view = show({ link: { kind: "ready" } })
        const sheet = named(view, "uninstallSheet")
        const open = named(view, "uninstallButton")
        open.clicked()
        tryCompare(sheet, "opened", true)
        compare(sheet.width, 470)
        const purge = named(sheet.contentItem, "purgeCheckbox")
        compare(purge.text, "Also delete saved rules, categories, config & database (/Library/Application Support/Wardlet) and the saved servers' tokens")
        verify(purge.checked)
        if (row.untick) {
            tick(purge)
            named(sheet.contentItem, "sheetCancelButton").clicked()
            tryCompare(sheet, "visible", false)
            open.clicked()
            tryCompare(sheet, "opened", true)
            verify(!purge.checked)
        }
        const confirm = named(sheet.contentItem, "uninstallQuitButton")
        const cancel = named(sheet.contentItem, "sheetCancelButton")
        compare(confirm.text, "Uninstall & Quit")
        confirm.clicked()
        compare(fixture.actions(), [{ name: "uninstallWardlet", args: [!row.untick] }])
        compare(confirm.text, "Uninstalling…")
        verify(!confirm.enabled)
        verify(!cancel.enabled)
        verify(!open.enabled)
        verify(!named(view, "restoreDefaultsButton").enabled)
        keyClick(Qt.Key_Escape)
        verify(sheet.visible)
        fixture.answer("uninstallWardlet", row.result)
        if (row.result) {
            // The app is quitting: the page stays as it is.
            wait(0)
            verify(sheet.visible)
            compare(confirm.text, "Uninstalling…")
        } else {
            tryCompare(sheet, "visible", false)
            compare(view.settings.showUninstallSheet, false)
            verify(open.enabled)
            compare(confirm.text, "Uninstall & Quit")
        }
    }

    // A theme tile writes the stored theme once per press, never on first
    // display; the check mark follows the stored name.
    function test_themePicker() {
        Appearance.themeName = "aurora"
        themeWrites.clear()
        const view = show({})
        wait(0)
        compare(themeWrites.count, 0)
        verify(named(view, "themeTile-aurora").contentItem.selected)
        named(view, "themeTile-neon").clicked()
        compare(themeWrites.count, 1)
        compare(Appearance.themeName, "neon")
        verify(named(view, "themeTile-neon").contentItem.selected)
        verify(!named(view, "themeTile-aurora").contentItem.selected)
        named(view, "themeTile-neon").clicked()
        compare(themeWrites.count, 1)
        Appearance.themeName = "mauve"
        for (const t of ["aurora", "sunset", "neon", "graphite"])
            verify(!named(view, "themeTile-" + t).contentItem.selected, t)
        named(view, "themeTile-graphite").clicked()
        compare(Appearance.themeName, "graphite")
        compare(fixture.actions(), [])
    }

    // Four tiles side by side from 596 points of card body, else two rows.
    function test_themeTilesFit_data() {
        // The card body is the page less the scroller's 34 points and the
        // card's padding on both sides.
        const edge = 34 + 2 * Tokens.card.padding
        return [
            { tag: "wide", width: 596 + edge, columns: 4 },
            { tag: "just too narrow", width: 595 + edge, columns: 2 },
            { tag: "settings window", width: 640, columns: 2 },
        ]
    }
    function test_themeTilesFit(row) {
        const view = show({}, row.width)
        // The layouts settle in the next polish.
        const tiles = named(view, "themeTiles")
        tryCompare(tiles, "columns", row.columns)
        const aurora = named(view, "themeTile-aurora")
        const neon = named(view, "themeTile-neon")
        if (row.columns === 4) {
            tryCompare(neon, "y", aurora.y)
            verify(aurora.width >= 140)
        } else {
            tryVerify(function () { return neon.y > aurora.y && neon.x === aurora.x })
        }
        view.width = row.columns === 4 ? 640 : 780
        tryCompare(tiles, "columns", row.columns === 4 ? 2 : 4)
    }

    // The port field saves every edit and nothing at first; Probe Now is
    // never blocked.
    function test_portDiscovery() {
        const view = show({ probePorts: "8553" })
        const field = named(view, "probePortsField")
        compare(field.text, "8553")
        compare(fixture.actions(), [])
        field.text = "8553, 5300"
        compare(fixture.model.probePorts, "8553, 5300")
        fixture.set("isScanning", true)
        const probe = named(view, "probeNowButton")
        verify(probe.enabled)
        probe.clicked()
        probe.clicked()
        compare(fixture.actions(), [{ name: "scanNetwork", args: [] }, { name: "scanNetwork", args: [] }])
    }

    function test_startServiceAndAbout() {
        const view = show({})
        named(view, "startServiceButton").clicked()
        compare(fixture.actions(), [{ name: "installHelper", args: [] }])
        compare(named(view, "appVersion").text, "Version 1.0.0")
        compare(named(view, "settingsTitle").text, "Settings")
    }

    // Two live copies (the main window's page and the settings window's):
    // each keeps its own choice, dialogs and busy state.
    function test_twoCopiesApart() {
        const first = show({ link: { kind: "ready" }, localNet: testCase.unloaded })
        const second = createTemporaryObject(page, testCase, { model: fixture.model, width: testCase.width, height: testCase.height })
        tick(named(first, "interceptCheckbox"))
        verify(named(first, "applyButton").enabled)
        verify(!named(second, "interceptCheckbox").checked)
        verify(!named(second, "applyButton").enabled)
        named(first, "applyButton").clicked()
        compare(named(first, "applyButton").text, "Applying…")
        compare(named(second, "applyButton").text, "Apply")
        named(second, "uninstallButton").clicked()
        tryCompare(named(second, "uninstallSheet"), "opened", true)
        verify(!named(first, "uninstallSheet").visible)
        tick(named(named(second, "uninstallSheet").contentItem, "purgeCheckbox"))
        verify(first.settings.purgeDataOnUninstall)
        verify(!second.settings.purgeDataOnUninstall)
        named(named(second, "uninstallSheet").contentItem, "sheetCancelButton").clicked()
        fixture.answer("setNetwork", null)
        tryCompare(named(first, "applyButton"), "text", "Apply")
    }
}
