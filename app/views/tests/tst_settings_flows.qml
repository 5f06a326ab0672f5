// The Settings page's service buttons carried through: the live model runs
// each action with this machine's detection and the service lifecycle over
// their fakes (the registration, the root script runner, a daemon on
// loopback that the install script starts), on virtual time. Starting the
// service moves the local state and the cards with it; a restore's outcome
// reaches the Protection page's message row; an uninstall quits the app.
import QtQuick
import QtTest
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

TestCase {
    id: testCase
    name: "SettingsFlows"
    width: 780
    height: 720
    when: windowShown
    // The pages are shown, as in a window.
    visible: true

    readonly property string notRunning: "Not running. Start it to use Wardlet on this Mac."
    readonly property string redirecting: "Running (pf redirect 53 → 5300, system DNS unchanged)"
    readonly property string notRedirecting: "Running (pf redirect off, system DNS unchanged)"
    readonly property string restored: "System defaults restored. All PF rules, /etc/pf.conf edits, DNS settings, and background services have been reverted. Click Start service to enable Wardlet again."
    readonly property string leftovers: "Still in place: pf anchor com.local.dunmarrow."
    readonly property var pfOn: ({ pf: true, pf_active: true, pf_port: 5300, sysdns: false, remote_dns: "" })

    Component { id: settingsPage; SettingsView {} }
    Component { id: protectionPage; ProtectionView {} }

    function initTestCase() { fixture.useService() }
    function init() {
        failOnWarning(/.*/)
        fixture.reset()
    }
    // What a flow started has ended before the next one begins.
    function cleanup() {
        tryVerify(function () { return fixture.settled() }, 5000, "the model's work ended")
    }

    // The Settings page and, on the same model, the Protection page, which
    // shows the model's message line.
    function show(fields) {
        for (const field in fields) fixture.set(field, fields[field])
        const size = { model: fixture.model, width: testCase.width, height: testCase.height }
        const protection = createTemporaryObject(protectionPage, testCase, size)
        const settings = createTemporaryObject(settingsPage, testCase, size)
        verify(protection && settings)
        return { settings: settings, protection: protection }
    }
    function named(root, name) {
        const found = findChild(root, name)
        verify(found, name)
        return found
    }
    // The saved daemon of this machine, selected.
    function thisMac(fields) {
        return Object.assign({
            known: [{ id: "local", name: "This Mac", api: fixture.service.daemonAPI }],
            selectedID: "local" }, fields)
    }
    // The daemon running with its pf redirect, the app connected to it.
    function connected() {
        fixture.service.setRunning(true)
        fixture.service.setPF(true, true)
        return thisMac({ link: { kind: "ready" }, localNet: testCase.pfOn, localState: "active" })
    }
    function fail(script) {
        if (script) fixture.service.failNextScript(script[0], script[1])
    }
    function tick(box) {
        box.toggle()
        box.toggled()
    }

    // "Start service" on a first run (nothing saved: the daemon found is
    // saved and selected) or for the saved daemon that is stopped (the card's
    // texts follow at the next poll, as the app polls): the install script
    // runs, the daemon answers, the local state and the card move.
    function test_startService_data() {
        return [
            { tag: "first run, pf redirect on", saved: false, pf: true, state: "active",
              description: testCase.redirecting },
            { tag: "first run, pf redirect off", saved: false, pf: false, state: "needsSetup",
              description: testCase.notRedirecting },
            { tag: "a stopped daemon: the card follows the next poll", saved: true, poll: true,
              pf: true, state: "active", description: testCase.redirecting },
        ]
    }
    function test_startService(row) {
        fixture.service.setPF(row.pf, row.pf)
        const stopped = { link: { kind: "unreachable" }, localState: "notRunning" }
        const pages = show(row.saved ? thisMac(stopped) : { localState: "notRunning" })
        const start = named(pages.settings, "startServiceButton")
        verify(start.visible)
        start.clicked()
        tryCompare(fixture.model, "localStateName", row.state)
        compare(fixture.service.scripts(), ["install"])
        const description = named(pages.settings, "serviceDescription")
        if (row.poll) {
            compare(description.text, testCase.notRunning)
            fixture.poll()
        }
        tryCompare(description, "text", row.description)
        verify(named(pages.settings, "localServiceCard").visible)
        verify(named(pages.settings, "stopServiceButton").visible)
        verify(!named(pages.settings, "startServiceButton").visible)
        compare(fixture.model.selectedID, "local")
        tryCompare(fixture.model, "banner", "")
        verify(!named(pages.protection, "messageRow").visible)
    }

    // A start that does not get as far: the prompt cancelled, the script
    // failing, or the daemon never answering through its fifteen probes a
    // second apart; the card stays as it was and the message row says why.
    function test_startFails_data() {
        return [
            { tag: "prompt cancelled", script: [-128, "User canceled."],
              banner: "Service start cancelled." },
            { tag: "script failed", script: [1, "launchctl: bootstrap failed"],
              banner: "Could not start WardletD service: launchctl: bootstrap failed" },
            { tag: "installed, never answers", script: null, silent: true,
              banner: "WardletD service installed but did not respond. Check /var/log/wardletd.err" },
        ]
    }
    function test_startFails(row) {
        fail(row.script)
        const pages = show(thisMac({ link: { kind: "unreachable" }, localState: "notRunning" }))
        // The daemon the script installs stays silent.
        if (row.silent) fixture.service.setStartsOnInstall(false)
        named(pages.settings, "startServiceButton").clicked()
        const banner = named(pages.protection, "bannerText")
        if (row.silent) {
            // Each probe fails at once; then a second passes.
            tryVerify(function () {
                fixture.advance(1000)
                return banner.text === row.banner
            }, 5000, "fifteen probes")
        }
        tryCompare(banner, "text", row.banner)
        verify(named(pages.protection, "messageRow").visible)
        compare(fixture.service.scripts(), ["install"])
        compare(fixture.model.localStateName, "notRunning")
        compare(named(pages.settings, "serviceDescription").text, testCase.notRunning)
        verify(named(pages.settings, "startServiceButton").visible)
    }

    // "Restore Defaults", confirmed: the clean-up script runs; what it left
    // in place, a cancelled prompt or the success reaches the message row
    // of the Protection page, and a restored machine's daemon is gone.
    function test_restore_data() {
        return [
            { tag: "leftovers named", script: [1, testCase.leftovers],
              banner: "Could not restore system defaults: " + testCase.leftovers,
              state: "active", description: testCase.redirecting },
            { tag: "prompt cancelled", script: [-128, "User canceled."], banner: "Restore cancelled.",
              state: "active", description: testCase.redirecting },
            { tag: "restored", script: null, banner: testCase.restored,
              state: "notRunning", description: testCase.notRunning },
        ]
    }
    function test_restore(row) {
        fail(row.script)
        const pages = show(connected())
        const restore = named(pages.settings, "restoreDefaultsButton")
        restore.clicked()
        const dialog = named(pages.settings, "confirmRestoreDialog")
        tryCompare(dialog, "opened", true)
        named(dialog.footer, "destructiveButton").clicked()
        compare(restore.text, "Restoring…")
        tryCompare(restore, "text", "Restore Defaults")
        verify(restore.enabled)
        tryCompare(named(pages.protection, "bannerText"), "text", row.banner)
        verify(named(pages.protection, "messageRow").visible)
        compare(fixture.service.scripts(), ["restore"])
        tryCompare(fixture.model, "localStateName", row.state)
        compare(named(pages.settings, "serviceDescription").text, row.description)
    }

    // "Uninstall…", then "Uninstall & Quit" in the sheet: with the purge
    // option the data, the settings and the saved servers' tokens go, and
    // the app is asked to quit while the sheet stays as it is; a cancelled
    // prompt closes the sheet and says so.
    function test_uninstall_data() {
        return [
            { tag: "with purge", untick: false, script: null, ran: "uninstall and purge", quits: true,
              purged: true },
            { tag: "keeping the data", untick: true, script: null, ran: "uninstall", quits: true,
              purged: false },
            { tag: "prompt cancelled", untick: false, script: [-128, "User canceled."],
              ran: "uninstall and purge", quits: false, purged: false, banner: "Uninstall cancelled." },
        ]
    }
    function test_uninstall(row) {
        fail(row.script)
        const pages = show(connected())
        fixture.service.setToken("local", "local-token")
        const sheet = named(pages.settings, "uninstallSheet")
        named(pages.settings, "uninstallButton").clicked()
        tryCompare(sheet, "opened", true)
        compare(sheet.width, 470)
        const purge = named(sheet.contentItem, "purgeCheckbox")
        verify(purge.checked)
        if (row.untick) tick(purge)
        const confirm = named(sheet.contentItem, "uninstallQuitButton")
        confirm.clicked()
        compare(confirm.text, "Uninstalling…")
        if (row.quits) {
            tryCompare(fixture.service, "quitAsked", true)
            // The app is quitting: the page stays as it is.
            verify(sheet.visible)
            compare(confirm.text, "Uninstalling…")
        } else {
            tryCompare(sheet, "visible", false)
            compare(fixture.service.quitAsked, false)
            tryCompare(named(pages.protection, "bannerText"), "text", row.banner)
            verify(named(pages.settings, "uninstallButton").enabled)
        }
        compare(fixture.service.scripts(), [row.ran])
        compare(fixture.service.savedSettings().length === 0, row.purged)
        compare(fixture.service.tokens(), row.purged ? [] : ["local"])
    }
}
