// The Protection page's DNS routing card in each way this machine's DNS can
// reach the server (its caption, value and lower part), the statistic cards,
// and what the switch, the routing method and the start buttons call.
import QtQuick
import QtTest
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

TestCase {
    id: testCase
    name: "RoutingCard"
    when: windowShown
    // A TestCase hides itself; the pages here are shown, as in the window.
    visible: true

    readonly property var office: ({ id: "s1", name: "Office", api: "http://192.0.2.10:8553" })
    readonly property var thisMac: ({ id: "local", name: "This Mac", api: "http://127.0.0.1:8553" })
    readonly property string off: "Off: this Mac uses its default network DNS"

    Component { id: page; ProtectionView { width: 900; height: 740 } }

    function init() {
        failOnWarning(/.*/)
        fixture.reset()
        fixture.set("dnsMethod", "auto")
    }

    function show(fields) {
        for (const field in fields) fixture.set(field, fields[field])
        const view = createTemporaryObject(page, testCase, { model: fixture.model })
        verify(view)
        return view
    }
    function child(view, name) {
        const found = findChild(view, name)
        verify(found, "no " + name)
        return found
    }
    function net(pfActive, remote) {
        return { pf: pfActive, pf_active: pfActive, pf_port: 5300, sysdns: false, remote_dns: remote }
    }
    function helper(fields) {
        return Object.assign({ api: office.api, name: "Office", remote: "192.0.2.10:53", enabled: true, up: true,
                               using_fallback: false, listening: true, error: "", mode: "relay", method: "auto" }, fields)
    }
    // The selected server, ready, plus fields.
    function on(server, fields) {
        return Object.assign({ known: [server], selectedID: server.id, link: { kind: "ready" } }, fields)
    }

    function test_caption_data() {
        const local = "System DNS Routing", remote = "macOS System DNS Routing"
        return [
            // The local service (or no server).
            { tag: "no server", fields: {}, title: local, caption: "Waiting for the Wardlet service…",
              value: "Not routing", toggles: false, warning: false, relay: false },
            { tag: "local, not ready", fields: { known: [thisMac], selectedID: "local", link: { kind: "connecting" } },
              title: local, caption: "Waiting for the Wardlet service…", value: "Not routing", toggles: false },
            { tag: "local, no network status", fields: on(thisMac, {}), title: local,
              caption: "Wardlet service is running, but network status is unavailable.", value: "Not routing", toggles: false },
            { tag: "local, pf on", fields: on(thisMac, { localNet: net(true, "") }), title: local,
              caption: "On via pf: port 53 queries are intercepted and sent to port 5300", value: "53 → 5300",
              toggles: true, dnsOn: true },
            { tag: "local, forwarding elsewhere", fields: on(thisMac, { localNet: net(true, "198.51.100.7:53") }),
              title: local, caption: off, value: "Not routing", toggles: true },
            { tag: "local, pf off", fields: on(thisMac, { localNet: net(false, "") }), title: local, caption: off,
              value: "Not routing", toggles: true },
            { tag: "local, service not running",
              fields: on(thisMac, { localState: "notRunning", setupDismissed: true, localNet: net(false, "") }),
              title: local, caption: off, value: "Not routing", toggles: true, warning: true },
            // A remote server through the relay helper.
            { tag: "relay, no helper", fields: on(office, { helperNote: "The relay helper is not responding." }),
              title: remote, caption: "Start the local Wardlet service to route this Mac's DNS.", value: "Not routing",
              toggles: false, relay: true, start: true, picker: false },
            { tag: "relay, the helper's error unchanged",
              fields: on(office, { helper: helper({ error: "relay: <b>pf</b> refused %1" }) }), title: remote,
              caption: "relay: <b>pf</b> refused %1", value: "Port 53", toggles: true, relay: true, picker: true, dnsOn: true },
            { tag: "relay, off", fields: on(office, { helper: helper({ enabled: false }) }), title: remote, caption: off,
              value: "Not routing", toggles: true, relay: true, picker: true },
            { tag: "relay, pf rule", fields: on(office, { helper: helper({ mode: "pf" }) }), title: remote,
              caption: "On via pf rule: 192.0.2.10:53", value: "Port 53", toggles: true, relay: true, dnsOn: true },
            { tag: "relay, forwarder", fields: on(office, { helper: helper({}), info: { name: "Office", dns_port: 5353, auth_required: false } }),
              title: remote, caption: "On via forwarder: 192.0.2.10:53", value: "Port 5353", toggles: true, relay: true, dnsOn: true },
            { tag: "relay, fallback", fields: on(office, { helper: helper({ using_fallback: true }) }), title: remote,
              caption: "On (forwarder), but server unreachable: using fallback DNS", value: "Port 53", toggles: true,
              relay: true, dnsOn: true },
            { tag: "relay, pf rule on fallback", fields: on(office, { helper: helper({ mode: "pf", using_fallback: true }) }),
              title: remote, caption: "On (pf rule), but server unreachable: using fallback DNS", value: "Port 53",
              toggles: true, relay: true, dnsOn: true },
            // A remote server through the local service's forwarding.
            { tag: "forwarding to this server", fields: on(office, { localNet: net(true, "192.0.2.10:53") }), title: remote,
              caption: "On via local pf: forwarding port 53 to 192.0.2.10:53 (falls back locally if unreachable)",
              value: "53 → Remote", toggles: true, dnsOn: true },
            { tag: "forwarding, pf off", fields: on(office, { localNet: net(false, "") }), title: remote, caption: off,
              value: "Not routing", toggles: true },
            { tag: "forwarding to another server", fields: on(office, { localNet: net(true, "198.51.100.7:53") }),
              title: remote, caption: "Local pf is forwarding to 198.51.100.7:53. Toggle on to route to Office.",
              value: "Not routing", toggles: true },
            { tag: "filtering locally", fields: on(office, { localNet: net(true, "") }), title: remote,
              caption: "Local pf is filtering locally. Toggle on to forward DNS to Office.", value: "Not routing", toggles: true },
        ]
    }
    function test_caption(row) {
        const view = show(row.fields)
        const card = child(view, "dnsRoutingCard")
        compare(card.title, row.title)
        compare(child(view, "dnsCaption").text, row.caption)
        compare(child(view, "dnsCaption").textFormat, Text.PlainText)
        compare(child(child(view, "dnsResolutionStatCard"), "statValue").text, row.value)
        compare(child(child(view, "dnsResolutionStatCard"), "statSubtext").text,
                row.dnsOn ? "Filtering system DNS" : "DNS routing off")
        const routing = child(view, "routingSwitch")
        compare(routing.enabled, row.toggles)
        compare(routing.checked, !!row.dnsOn)
        compare(child(view, "localWarning").visible, !!row.warning)
        compare(child(view, "relayPart").visible, !!row.relay)
        if (row.relay) {
            compare(child(view, "helperStart").visible, !!row.start)
            compare(child(view, "routingMode").enabled, !row.start)
        }
        if (row.start) compare(child(child(view, "helperStart"), "noticeText").text, row.fields.helperNote)
    }

    function test_startButtons_data() {
        return [
            { tag: "local service not running", fields: on(thisMac, { localState: "notRunning", setupDismissed: true }),
              row: "localWarning", text: "Start local service" },
            { tag: "relay helper missing", fields: on(office, {}), row: "helperStart", text: "Start Local Service" },
        ]
    }
    function test_startButtons(row) {
        const view = show(row.fields)
        const button = child(child(view, row.row), "noticeButton")
        compare(button.text, row.text)
        button.clicked()
        compare(fixture.actions(), [{ name: "installHelper", args: [] }])
    }

    function test_routingSwitch_data() {
        return [
            { tag: "turned on", fields: on(thisMac, { localNet: net(false, "") }), call: true },
            { tag: "turned off", fields: on(thisMac, { localNet: net(true, "") }), call: false },
        ]
    }
    function test_routingSwitch(row) {
        const view = show(row.fields)
        const control = child(view, "routingSwitch")
        const knob = findChild(control, "switch")
        knob.toggle()
        knob.toggled()
        compare(fixture.actions(), [{ name: "setDNS", args: [row.call, false] }])
        // It follows the routing state as read back, not the click.
        compare(control.checked, !row.call)
    }

    function test_routingMethod_data() {
        return [
            { tag: "routing off: only stored", helper: { enabled: false }, pick: 2, method: "pf", calls: [] },
            { tag: "routing on: applied again", helper: {}, pick: 1, method: "relay",
              calls: [{ name: "setDNS", args: [true, false] }] },
            { tag: "the same method: nothing", helper: {}, pick: 0, method: "auto", calls: [] },
        ]
    }
    function test_routingMethod(row) {
        const view = show(on(office, { helper: helper(row.helper) }))
        const picker = child(view, "routingMode")
        compare(picker.currentText, "Automatic (PF on local, Relay on network)")
        compare(picker.count, 3)
        picker.activated(row.pick)
        compare(fixture.model.dnsMethod, row.method)
        compare(fixture.actions(), row.calls)
        compare(picker.currentValue, row.method)
    }

    function test_statCards_data() {
        return [
            { tag: "no server", fields: {}, server: ["None", "Not connected"], rules: ["0", "0 blocked • 0 allowed"] },
            { tag: "a server and its rules",
              fields: on(office, { rules: [
                  { id: 1, domain: "a.example", kind: "deny", global: false }, { id: 2, domain: "b.example", kind: "deny", global: false },
                  { id: 3, domain: "c.example", kind: "deny", global: false }, { id: 4, domain: "d.example", kind: "allow", global: false },
                  { id: 5, domain: "e.example", kind: "allow", global: false }, { id: 6, domain: "f.example", kind: "other", global: false }] }),
              server: ["Office", "http://192.0.2.10:8553"], rules: ["6", "3 blocked • 2 allowed"] },
        ]
    }
    function test_statCards(row) {
        const view = show(row.fields)
        const theme = view.theme
        const active = child(view, "activeServerStatCard"), rules = child(view, "clientRulesStatCard"),
              dns = child(view, "dnsResolutionStatCard")
        compare([active.title, active.value, active.subtext, active.systemImage],
                ["Active Server", row.server[0], row.server[1], "server.rack"])
        compare(active.colors, theme.secondaryColors)
        compare([rules.title, rules.value, rules.subtext, rules.systemImage],
                ["Client Rules", row.rules[0], row.rules[1], "checklist"])
        compare(rules.colors, theme.primaryColors)
        compare([dns.title, dns.systemImage], ["DNS Resolution", "shield.lefthalf.filled"])
        verify(Qt.colorEqual(dns.colors[0], Qt.rgba(1, 1, 1, 0.55)))
        compare(child(active, "statValue").text, row.server[0])
        compare(child(active, "statValue").textFormat, Text.PlainText)
    }

    function test_dnsCardColoursWhileRouting() {
        const view = show(on(thisMac, { localNet: net(true, "") }))
        compare(child(view, "dnsResolutionStatCard").colors, view.theme.primaryColors)
    }
}
