// The Settings page: its cards' texts and states from the model, the
// computed members, and the actions its buttons call.
import QtQuick
import QtTest
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

TestCase {
    id: testCase
    name: "Settings"
    width: 780
    height: 720
    when: windowShown
    // The pages are shown, as in a window.
    visible: true

    readonly property var remote: [{ id: "s1", name: "<b>Office</b>", api: "http://192.0.2.10:8553" }]
    readonly property var local: [{ id: "me", name: "This Mac", api: "http://127.0.0.1:8553" }]
    property string themeBefore

    Component { id: page; SettingsView {} }

    function init() {
        failOnWarning(/.*/)
        fixture.reset()
        themeBefore = Appearance.themeName
    }
    function cleanup() { Appearance.themeName = themeBefore }

    function setAll(fields) {
        for (const field in fields) fixture.set(field, fields[field])
    }
    function show(fields) {
        setAll(fields || {})
        const view = createTemporaryObject(page, testCase, { model: fixture.model, width: testCase.width, height: testCase.height })
        verify(view)
        return view
    }
    function named(root, name) {
        const found = findChild(root, name)
        verify(found, name)
        return found
    }
    function visibleNamed(root, name) { return named(root, name).visible }

    // serviceDescription and dotColor, with the service card's buttons.
    function test_serviceCard_data() {
        return [
            { tag: "no server", fields: {},
              text: "Not running. Start it to use Wardlet on this Mac.", dot: Tokens.color.red,
              start: true, error: false },
            { tag: "connecting with a status", fields: { link: { kind: "connecting" },
                  localNet: { pf: true, pf_active: true, pf_port: 5300, sysdns: false } },
              text: "Not running. Start it to use Wardlet on this Mac.", dot: Tokens.color.red,
              start: true, error: false },
            { tag: "denied", fields: { link: { kind: "denied", message: "no" }, netError: "boom" },
              text: "Not running. Start it to use Wardlet on this Mac.", dot: Tokens.color.red,
              start: true, error: false },
            { tag: "ready, status unread", fields: { link: { kind: "ready" }, netError: "<b>refused</b>" },
              text: "Running, but its network status could not be read.", dot: Tokens.color.orange,
              start: false, error: true },
            { tag: "ready, no error text", fields: { link: { kind: "ready" } },
              text: "Running, but its network status could not be read.", dot: Tokens.color.orange,
              start: false, error: false },
            { tag: "redirect loaded", fields: { link: { kind: "ready" },
                  localNet: { pf: true, pf_active: true, pf_port: 5300, sysdns: false } },
              text: "Running (pf redirect 53 → 5300, system DNS unchanged)", dot: Tokens.color.green,
              start: false, error: false },
            { tag: "redirect off", fields: { link: { kind: "ready" }, netError: "old",
                  localNet: { pf: false, pf_active: false, pf_port: 5353, sysdns: false } },
              text: "Running (pf redirect off, system DNS unchanged)", dot: Tokens.color.green,
              start: false, error: false },
        ]
    }
    function test_serviceCard(row) {
        const view = show(row.fields)
        compare(named(view, "serviceDescription").text, row.text)
        verify(Qt.colorEqual(named(named(view, "serviceDot"), "fill").color, row.dot))
        compare(visibleNamed(view, "startServiceButton"), row.start)
        compare(visibleNamed(view, "stopServiceButton"), !row.start)
        const error = named(view, "netError")
        compare(error.visible, row.error)
        if (row.error) {
            compare(error.text, "<b>refused</b>")
            compare(error.textFormat, TextEdit.PlainText)
        }
    }

    // Which cards: the local pair for no, a missing or a loopback server,
    // the relay card for any other host, swapped live.
    function test_localOrRelay_data() {
        return [
            { tag: "no server", fields: {}, local: true },
            { tag: "missing record", fields: { known: testCase.remote, selectedID: "gone" }, local: true },
            { tag: "127.0.0.1", fields: { known: testCase.local, selectedID: "me" }, local: true },
            { tag: "::1", fields: { known: [{ id: "v6", name: "v6", api: "http://[::1]:8553" }], selectedID: "v6" }, local: true },
            { tag: "network host", fields: { known: testCase.remote, selectedID: "s1" }, local: false },
        ]
    }
    function test_localOrRelay(row) {
        const view = show(row.fields)
        compare(visibleNamed(view, "localServiceCard"), row.local)
        compare(visibleNamed(view, "networkRoutingCard"), row.local)
        compare(visibleNamed(view, "relayCard"), !row.local)
        fixture.set("known", row.local ? testCase.remote : [])
        fixture.set("selectedID", row.local ? "s1" : null)
        compare(visibleNamed(view, "relayCard"), row.local)
        compare(visibleNamed(view, "localServiceCard"), !row.local)
        for (const card of ["appearanceCard", "troubleshootingCard", "portDiscoveryCard", "aboutCard"])
            verify(visibleNamed(view, card), card)
    }

    // relayDescription, the card's title, dot, note and its one button.
    function test_relayCard_data() {
        const forwarding = { pf: true, pf_active: true, pf_port: 5300, sysdns: false, remote_dns: "192.0.2.10:53" }
        const elsewhere = { pf: true, pf_active: true, pf_port: 5300, sysdns: false, remote_dns: "198.51.100.7:53" }
        const helper = function (enabled, listening) {
            return { api: "http://192.0.2.10:8553", name: "Office", remote: "192.0.2.10:53", enabled: enabled,
                     up: true, using_fallback: false, listening: listening, error: "", mode: "pf", method: "auto" }
        }
        return [
            { tag: "forwarding here", fields: { localNet: forwarding },
              title: "Remote DNS Forwarding", status: "Forwarding status",
              text: "Forwarding port 53 via local pf → 192.0.2.10:53", dot: Tokens.color.green,
              note: "Local pf intercepts port 53 and forwards queries straight to <b>Office</b>, falling back automatically if it becomes unreachable.",
              button: "disableForwardingButton", label: "Disable forwarding", call: ["setDNS", [false, false]] },
            { tag: "forwarding elsewhere", fields: { localNet: elsewhere },
              title: "Remote DNS Forwarding", status: "Forwarding status",
              text: "Local Wardlet service is running, not currently forwarding to <b>Office</b>.", dot: Tokens.color.orange,
              note: "Local pf intercepts port 53 and forwards queries straight to <b>Office</b>, falling back automatically if it becomes unreachable.",
              button: "forwardButton", label: "Forward to <b>Office</b>", call: ["setDNS", [true, false]] },
            { tag: "no daemon, no relay", fields: { helperNote: "The local Wardlet service is not running." },
              title: "Relay (remote server)", status: "Relay status",
              text: "Local Wardlet service is not running.", dot: Tokens.color.orange,
              note: "The local Wardlet service is not running.",
              button: "startLocalServiceButton", label: "Start Local Service", call: ["installHelper", []] },
            { tag: "relay on, not listening", fields: { helper: helper(true, false) },
              title: "Relay (remote server)", status: "Relay status",
              text: "Relay on (mode: pf, listening: no)", dot: Tokens.color.green,
              note: "The relay listens on 127.0.0.1:53 and forwards to the selected server, using fallback resolvers if it is unreachable.",
              button: "disableRelayButton", label: "Disable relay and restore DNS", call: ["setDNS", [false, false]] },
            { tag: "relay off, listening", fields: { helper: helper(false, true) },
              title: "Relay (remote server)", status: "Relay status",
              text: "Relay off (mode: pf, listening: yes)", dot: Tokens.color.orange,
              note: "The relay listens on 127.0.0.1:53 and forwards to the selected server, using fallback resolvers if it is unreachable.",
              button: "enableRelayButton", label: "Enable relay", call: ["setDNS", [true, false]] },
        ]
    }
    function test_relayCard(row) {
        const view = show(Object.assign({ known: testCase.remote, selectedID: "s1", link: { kind: "ready" } }, row.fields))
        const card = named(view, "relayCard")
        compare(named(card, "title").text, row.title)
        compare(named(card, "relayStatusTitle").text, row.status)
        compare(named(card, "relayDescription").text, row.text)
        compare(named(card, "relayDescription").textFormat, Text.PlainText)
        compare(named(card, "relayNote").text, row.note)
        verify(Qt.colorEqual(named(card, "relayDot").color, row.dot))
        const buttons = ["disableForwardingButton", "forwardButton", "startLocalServiceButton",
                         "disableRelayButton", "enableRelayButton"]
        for (const b of buttons) compare(visibleNamed(card, b), b === row.button, b)
        const button = named(card, row.button)
        compare(button.text, row.label)
        compare(named(button, "labelText").textFormat, Text.PlainText)
        button.clicked()
        compare(fixture.actions(), [{ name: row.call[0], args: row.call[1] }])
        // The routing method is the Protection page's choice; this page leaves it.
        compare(fixture.model.dnsMethod, "auto")
    }
}
