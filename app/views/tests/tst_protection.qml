// The Protection page's header and status card in every state, the message
// row, the setup card in the status card's place, the activity row, the two
// layouts of the rows by width, and what its controls call.
import QtQuick
import QtTest
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

TestCase {
    id: testCase
    name: "Protection"
    when: windowShown
    // A TestCase hides itself; the pages here are shown, as in the window.
    visible: true

    readonly property var office: ({ id: "s1", name: "Office", api: "http://192.0.2.10:8553" })
    readonly property var thisMac: ({ id: "local", name: "This Mac", api: "http://127.0.0.1:8553" })
    readonly property var pfOn: ({ pf: true, pf_active: true, pf_port: 5300, sysdns: false })

    Component { id: page; ProtectionView { width: 900; height: 740 } }

    function init() {
        failOnWarning(/.*/)
        fixture.reset()
        fixture.set("pauseSeconds", 300)
    }

    function setAll(fields) {
        for (const field in fields) fixture.set(field, fields[field])
    }
    function selected(server) {
        return { known: [server], selectedID: server.id }
    }
    function merged(a, b) {
        return Object.assign({}, a, b)
    }
    function show(fields) {
        setAll(fields)
        const view = createTemporaryObject(page, testCase, { model: fixture.model })
        verify(view)
        return view
    }
    function child(view, name) {
        const found = findChild(view, name)
        verify(found, "no " + name)
        return found
    }
    function flip(control) {
        const knob = findChild(control, "switch")
        knob.toggle()
        knob.toggled()
    }
    function sameColors(a, b) {
        if (a.length !== b.length) return false
        for (let i = 0; i < a.length; ++i)
            if (!Qt.colorEqual(a[i], b[i])) return false
        return true
    }

    function test_hero_data() {
        const gray = Tokens.color.gray
        const remote = selected(office)
        const local = selected(thisMac)
        const apiOnly = "Connected to Office API only. Start the local service below to route this Mac's DNS."
        return [
            { tag: "no server", fields: {},
              color: gray, icon: "shield.slash", title: "No server found yet", badge: "OFFLINE",
              caption: "No server found yet", enabled: false, serverLine: false },
            { tag: "connecting", fields: merged(remote, { link: { kind: "connecting" } }),
              color: gray, icon: "shield.slash", title: "Connecting…", badge: "OFFLINE",
              caption: "Connecting…", enabled: false, serverLine: true },
            { tag: "pending", fields: merged(remote, { link: { kind: "pending" } }),
              color: gray, icon: "shield.slash", title: "Waiting for the admin to approve this Mac",
              badge: "OFFLINE", caption: "Waiting for the admin to approve this Mac", enabled: false, serverLine: true },
            { tag: "unreachable", fields: merged(remote, { link: { kind: "unreachable" } }),
              color: gray, icon: "shield.slash", title: "Server unreachable", badge: "OFFLINE",
              caption: "Server unreachable", enabled: false, serverLine: true },
            { tag: "denied, the server's words as plain text",
              fields: merged(remote, { link: { kind: "denied", message: "<b>not this Mac</b>" },
                                       blocking: { enabled: true, until: 0 } }),
              color: gray, icon: "shield.slash", title: "Access denied: <b>not this Mac</b>", badge: "OFFLINE",
              caption: "Access denied: <b>not this Mac</b>", enabled: false, serverLine: true, on: true },
            { tag: "ready, not routing, API only",
              fields: merged(remote, { link: { kind: "ready" }, blocking: { enabled: true, until: 0 } }),
              color: Theme.amber, icon: "exclamationmark.shield.fill", title: "Not routing DNS",
              badge: "NOT ROUTING", caption: apiOnly, enabled: true, serverLine: true, on: true },
            { tag: "ready, not routing, a name holding %2",
              fields: merged(selected({ id: "s2", name: "Lab %2", api: "http://192.0.2.20:8553" }), { link: { kind: "ready" } }),
              color: Theme.amber, icon: "exclamationmark.shield.fill", title: "Not routing DNS",
              badge: "NOT ROUTING", enabled: true, serverLine: true,
              caption: "Connected to Lab %2 API only. Start the local service below to route this Mac's DNS." },
            { tag: "ready, not routing, relay helper present",
              fields: merged(remote, { link: { kind: "ready" },
                                       helper: { api: office.api, name: "Office", remote: "192.0.2.10:53", enabled: false,
                                                 up: true, using_fallback: false, listening: true, error: "",
                                                 mode: "relay", method: "auto" } }),
              color: Theme.amber, icon: "exclamationmark.shield.fill", title: "Not routing DNS",
              badge: "NOT ROUTING", enabled: true, serverLine: true,
              caption: "Connected to Office API, but this Mac isn't routing DNS to it." },
            { tag: "ready, not routing, local service",
              fields: merged(local, { link: { kind: "ready" }, localNet: { pf: false, pf_active: false, pf_port: 5300, sysdns: false } }),
              color: Theme.amber, icon: "exclamationmark.shield.fill", title: "Not routing DNS",
              badge: "NOT ROUTING", enabled: true, serverLine: true,
              caption: "Connected to This Mac API, but this Mac isn't routing DNS to it." },
            { tag: "routing, blocking on",
              fields: merged(local, { link: { kind: "ready" }, localNet: pfOn, blocking: { enabled: true, until: 0 } }),
              color: Theme.teal, icon: "checkmark.shield.fill", title: "Protected", badge: "FILTERING ON",
              caption: "On for this Mac", enabled: true, serverLine: true, healthy: true, on: true },
            { tag: "routing, blocking off until resumed",
              fields: merged(local, { link: { kind: "ready" }, localNet: pfOn, blocking: { enabled: false, until: 0 } }),
              color: Theme.amber, icon: "pause.shield.fill", title: "Paused", badge: "PAUSED",
              caption: "Paused until you turn it on", enabled: true, serverLine: true, resume: true },
            { tag: "routing, blocking not yet pulled",
              fields: merged(local, { link: { kind: "ready" }, localNet: pfOn }),
              color: Theme.amber, icon: "pause.shield.fill", title: "Paused", badge: "PAUSED",
              caption: "Connected", enabled: true, serverLine: true },
        ]
    }
    function test_hero(row) {
        const view = show(row.fields)
        const hero = child(view, "heroCard")
        verify(Qt.colorEqual(hero.heroColor, row.color), "colour " + hero.heroColor)
        compare(child(view, "heroIcon").name, row.icon)
        compare(child(view, "heroTitle").text, row.title)
        compare(child(view, "heroTitle").textFormat, Text.PlainText)
        compare(child(view, "heroBadge").text, row.badge)
        verify(Qt.colorEqual(child(view, "heroBadge").color, row.color))
        compare(child(view, "heroCaption").text, row.caption)
        compare(child(view, "headerCaption").text, row.caption)
        compare(child(view, "heroSwitch").enabled, row.enabled)
        compare(child(view, "heroSwitch").checked, !!row.on)
        compare(child(view, "heroServerLine").visible, row.serverLine)
        compare(child(view, "resumeNow").visible, !!row.resume)
        for (const seconds of [5, 30, 60, 300, 900, 1800, 0])
            compare(child(view, "pause-" + seconds).enabled, row.enabled)
        // Healthy: the theme's primary colours; otherwise the state's colour.
        const theme = view.theme
        const icon = child(view, "heroIcon")
        const surface = child(view, "heroSurface")
        if (row.healthy) {
            verify(sameColors(icon.gradient, theme.primaryColors))
            verify(sameColors(surface.stroke, theme.primaryColors))
        } else {
            verify(Qt.colorEqual(icon.gradient[0], row.color))
            verify(Qt.colorEqual(surface.stroke[0], Qt.rgba(row.color.r, row.color.g, row.color.b, 0.65)))
        }
        compare(child(view, "activity").visible, row.enabled)
    }

    function test_timedPauseCaption() {
        const view = show(merged(selected(thisMac), { link: { kind: "ready" }, localNet: pfOn,
                                                      blocking: { enabled: false, until: 1767225600000 } }))
        compare(child(view, "heroCaption").text, fixture.model.blockingCaption)
        verify(child(view, "heroCaption").text.startsWith("Paused until "))
        verify(child(view, "heroCaption").text !== "Paused until you turn it on")
    }

    function test_serverLine() {
        const view = show(merged(selected({ id: "s1", name: "<i>Office</i>", api: office.api }), { link: { kind: "ready" } }))
        compare(child(view, "heroServer").text, "<i>Office</i> • http://192.0.2.10:8553")
        compare(child(view, "heroServer").textFormat, Text.PlainText)
    }

    function test_pillSelection_data() {
        return [
            { tag: "blocking off, the initial 5 minutes", blocking: { enabled: false, until: 0 }, pause: 300, selected: 300 },
            { tag: "blocking off until resumed", blocking: { enabled: false, until: 0 }, pause: 0, selected: 0 },
            { tag: "blocking on", blocking: { enabled: true, until: 0 }, pause: 300, selected: -1 },
            { tag: "blocking not yet pulled", blocking: null, pause: 300, selected: -1 },
        ]
    }
    function test_pillSelection(row) {
        const view = show(merged(selected(thisMac), { link: { kind: "ready" }, localNet: pfOn,
                                                      blocking: row.blocking, pauseSeconds: row.pause }))
        const labels = { 5: "5s", 30: "30s", 60: "1m", 300: "5m", 900: "15m", 1800: "30m", 0: "Until Resume" }
        for (const seconds of [5, 30, 60, 300, 900, 1800, 0]) {
            const pill = child(view, "pause-" + seconds)
            compare(pill.text, labels[seconds])
            compare(pill.selected, seconds === row.selected, "pill " + seconds)
        }
    }

    function test_pillsSetTheLengthThenPause_data() {
        return [
            { tag: "1m", seconds: 60 },
            { tag: "30m", seconds: 1800 },
            { tag: "Until Resume", seconds: 0 },
        ]
    }
    function test_pillsSetTheLengthThenPause(row) {
        const view = show(merged(selected(thisMac), { link: { kind: "ready" }, localNet: pfOn,
                                                      blocking: { enabled: true, until: 0 } }))
        let actionsWhenSet = -1
        const seen = function () { actionsWhenSet = fixture.actions().length }
        fixture.model.pauseSecondsChanged.connect(seen)
        child(view, "pause-" + row.seconds).clicked()
        fixture.model.pauseSecondsChanged.disconnect(seen)
        compare(actionsWhenSet, 0)
        compare(fixture.model.pauseSeconds, row.seconds)
        compare(fixture.actions(), [{ name: "pause", args: [row.seconds] }])
    }

    function test_blockingSwitchFollowsTheModel_data() {
        return [
            { tag: "on, turned off", enabled: true, call: false },
            { tag: "off, turned on", enabled: false, call: true },
        ]
    }
    function test_blockingSwitchFollowsTheModel(row) {
        const view = show(merged(selected(thisMac), { link: { kind: "ready" }, localNet: pfOn,
                                                      blocking: { enabled: row.enabled, until: 0 } }))
        const control = child(view, "heroSwitch")
        flip(control)
        compare(fixture.actions(), [{ name: "setBlocking", args: [row.call] }])
        compare(control.checked, row.enabled)
        fixture.set("blocking", { enabled: row.call, until: 0 })
        compare(control.checked, row.call)
    }

    function test_resumeNow() {
        const view = show(merged(selected(thisMac), { link: { kind: "ready" }, localNet: pfOn,
                                                      blocking: { enabled: false, until: 0 } }))
        const resume = child(view, "resumeNow")
        compare(resume.text, "Resume Now")
        resume.clicked()
        compare(fixture.actions(), [{ name: "setBlocking", args: [true] }])
    }

    function test_accessibleNames() {
        const view = show({})
        compare(findChild(child(view, "heroSwitch"), "switch").Accessible.name, "Ad & Tracker Blocking")
        compare(findChild(child(view, "routingSwitch"), "switch").Accessible.name,
                "Send this Mac's DNS Queries through WardletD")
    }

    function test_firstDisplaySendsNothing() {
        show(merged(selected(office), { link: { kind: "ready" }, dnsMethod: "pf",
                                        blocking: { enabled: false, until: 0 } }))
        wait(0)
        compare(fixture.actions(), [])
    }

    function test_banner() {
        const view = show({})
        compare(child(view, "messageRow").visible, false)
        fixture.set("banner", "Could not change network settings: <b>refused</b>")
        compare(child(view, "messageRow").visible, true)
        compare(child(view, "bannerText").text, "Could not change network settings: <b>refused</b>")
        compare(child(view, "bannerText").textFormat, Text.PlainText)
        fixture.set("banner", null)
        compare(child(view, "messageRow").visible, false)
    }

    function test_setupCardOrHero_data() {
        return [
            { tag: "local service not running", state: "notRunning", dismissed: false, setup: true },
            { tag: "local service needs setup", state: "needsSetup", dismissed: false, setup: true },
            { tag: "set-up dismissed", state: "notRunning", dismissed: true, setup: false },
            { tag: "local service active", state: "active", dismissed: false, setup: false },
        ]
    }
    function test_setupCardOrHero(row) {
        const view = show({ localState: row.state, setupDismissed: row.dismissed })
        compare(child(view, "localConnectCard").visible, row.setup)
        compare(child(view, "heroCard").visible, !row.setup)
        // The header still tells the state, and routing and statistics follow.
        compare(child(view, "headerCaption").text, "No server found yet")
        verify(child(view, "dnsRoutingCard").visible)
        verify(child(view, "statisticsRow").visible)
    }

    // The page's scroll column is its width less 20 and 14.
    function test_rowsByWidth_data() {
        return [
            { tag: "wide", width: 900, statistics: true, activity: true },
            { tag: "activity just fits", width: 594 + 34, statistics: true, activity: true },
            { tag: "activity just too narrow", width: 593 + 34, statistics: true, activity: false },
            { tag: "statistics just fit", width: 568 + 34, statistics: true, activity: false },
            { tag: "statistics just too narrow", width: 567 + 34, statistics: false, activity: false },
        ]
    }
    function test_rowsByWidth(row) {
        const view = show(merged(selected(office), { link: { kind: "ready" } }))
        view.width = row.width
        const statistics = child(view, "statisticsRow")
        const activity = child(view, "activity")
        compare(statistics.wide, row.statistics)
        compare(activity.wide, row.activity)
        const a = child(view, "activeServerStatCard"), b = child(view, "dnsResolutionStatCard"),
              c = child(view, "clientRulesStatCard")
        if (row.statistics) {
            tryVerify(function () { return a.y === b.y && b.y === c.y && a.x < b.x && b.x < c.x })
            verify(a.width >= 180 && b.width >= 180 && c.width >= 180)
            fuzzyCompare(a.width, b.width, 1.5)  // whole pixels
        } else {
            tryVerify(function () { return a.x === b.x && b.x === c.x && a.y < b.y && b.y < c.y })
            fuzzyCompare(a.width, statistics.width, 0.5)
        }
        const summary = child(view, "shieldSummaryCard"), recent = child(view, "recentBlockedCard")
        if (row.activity) {
            tryVerify(function () { return summary.y === recent.y && summary.x < recent.x })
            verify(summary.width >= 280 && recent.width >= 300)
        } else {
            tryVerify(function () { return summary.x === recent.x && summary.y < recent.y })
            fuzzyCompare(summary.width, activity.width, 0.5)
        }
    }
}
