// The Network & Servers page through the real model: discovery idle and
// scanning, the current entry, the manual connection's states (busy until
// the model answers), the two field layouts, the saved servers with select
// and forget, and every button's call with its exact arguments.
import QtQuick
import QtQuick.Window
import QtTest
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

Item {
    id: root
    width: 1000
    height: 1400

    Component { id: page; ServersView { width: root.width; height: root.height } }

    TestCase {
        id: testCase
        name: "Servers"
        when: windowShown

        readonly property var office: { "id": "s1", "name": "Office", "api": "http://192.0.2.10:8553" }
        readonly property var lab: { "id": "s2", "name": "<b>Lab</b>", "api": "http://192.0.2.20:8553" }
        readonly property var found: [
            { name: "Office", api: "http://192.0.2.10:8553" },
            { name: "<i>Kitchen</i>", api: "http://192.0.2.30:8553" },
            { name: "This Mac", api: "http://127.0.0.1:8553" },
        ]

        function init() {
            failOnWarning(/.*/)
            fixture.reset()
        }

        // Awaited calls still open are settled before the page goes.
        function cleanup() { fixture.answer("") }

        function show(width) {
            const view = createTemporaryObject(page, root, { model: fixture.model })
            verify(view)
            if (width) view.width = width
            waitForRendering(view)
            return view
        }

        function part(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }

        function type(view, name, text) {
            const field = part(view, name)
            field.forceActiveFocus()
            for (const c of text) keyClick(c)
            return field
        }

        function clear(view, name) {
            const field = part(view, name)
            field.forceActiveFocus()
            keySequence(StandardKey.SelectAll)
            keyClick(Qt.Key_Backspace)
        }

        function test_header() {
            const view = show()
            compare(part(view, "pageTitle").text, "Network & Servers")
            compare(part(view, "pageSubtitle").text, "Discover local Wardlet instances or connect to a custom IP.")
            compare(fixture.actions(), [], "a first display sends nothing")
        }

        // The manual fields: labels, placeholders, symbols, the secret token.
        function test_manualFields_data() {
            return [
                { tag: "host", field: "hostField", placeholder: "192.168.1.20 or wardlet.local", symbol: "network", secure: false, text: "" },
                { tag: "port", field: "portField", placeholder: "8553", symbol: "", secure: false, text: "8553" },
                { tag: "token", field: "tokenField", placeholder: "Leave empty if none", symbol: "key", secure: true, text: "" },
            ]
        }
        function test_manualFields(row) {
            const view = show()
            const field = part(view, row.field)
            compare(part(field, "placeholder").text, row.placeholder)
            compare(field.systemImage, row.symbol)
            compare(field.isSecure, row.secure)
            compare(field.text, row.text)
            const label = { host: "Server IP or Hostname", port: "Port", token: "Admin Token (Optional)" }[row.tag]
            compare(field.parent.children[0].text, label)
            compare(part(field, "entry").Accessible.name, label)
        }

        function test_discoveryState_data() {
            return [
                { tag: "idle", scanning: false, title: "No network servers discovered yet", button: "Scan Network" },
                { tag: "scanning", scanning: true, title: "Scanning your local network for Wardlet servers…", button: "Scanning…" },
            ]
        }
        function test_discoveryState(row) {
            fixture.set("isScanning", row.scanning)
            const view = show()
            verify(part(view, "discoveredEmpty").visible)
            verify(!part(view, "discoveredList").visible)
            compare(part(view, "discoveredEmptyTitle").text, row.title)
            compare(part(view, "discoveredEmptyHint").text,
                    "Servers started with -advertise announce themselves automatically via Bonjour.")
            const scan = part(view, "scanButton")
            compare(scan.enabled, !row.scanning)
            compare(scan.text, row.button)
            compare(part(scan, "busyIndicator").visible, row.scanning)
            mouseClick(scan)
            compare(fixture.actions(), row.scanning ? [] : [{ name: "scanNetwork", args: [] }])
        }

        // An entry is current when its address is the selected server's.
        function test_discoveredEntries_data() {
            return [
                { tag: "no server selected", known: [office], selected: undefined, current: [] },
                { tag: "office selected", known: [office, lab], selected: "s1", current: ["http://192.0.2.10:8553"] },
                { tag: "selected server not found", known: [office, lab], selected: "s2", current: [] },
            ]
        }
        function test_discoveredEntries(row) {
            fixture.set("known", row.known)
            if (row.selected) fixture.set("selectedID", row.selected)
            fixture.set("discoveredServers", found)
            const view = show()
            verify(part(view, "discoveredList").visible)
            verify(!part(view, "discoveredEmpty").visible)
            for (const f of found) {
                const entry = part(view, "found-" + f.api)
                const current = row.current.indexOf(f.api) >= 0
                compare(part(entry, "foundName").text, f.name)
                compare(part(entry, "foundName").textFormat, Text.PlainText)
                compare(part(entry, "foundApi").text, f.api)
                compare(part(entry, "foundApi").textFormat, Text.PlainText)
                compare(part(entry, "connectedPill").visible, current, "CONNECTED on " + f.api)
                compare(part(entry, "connectedPill").text, "CONNECTED")
                compare(part(entry, "activeMark").visible, current, "Active on " + f.api)
                compare(part(entry, "useServiceButton").visible, !current, "Use on " + f.api)
                compare(part(entry, "useServiceButton").text, "Use This Service")
            }
        }

        function test_useThisService_data() {
            return found.map(f => ({ tag: f.api, entry: f }))
        }
        function test_useThisService(row) {
            fixture.set("discoveredServers", found)
            const view = show()
            mouseClick(part(part(view, "found-" + row.entry.api), "useServiceButton"))
            compare(fixture.actions(), [{ name: "useDiscoveredServer", args: [row.entry.name, row.entry.api] }])
        }

        // The connect button: enabled for a non-blank address while idle;
        // pressed (or Return in any field), the model is asked with the three
        // texts as typed.
        function test_connectButton_data() {
            return [
                { tag: "nothing typed", host: "", enabled: false },
                { tag: "only blanks", host: "   ", enabled: false },
                { tag: "an address", host: "192.0.2.5", enabled: true, args: ["192.0.2.5", "8553", ""] },
                { tag: "blanks kept", host: " lab.local ", token: "t0ken", enabled: true, args: [" lab.local ", "8553", "t0ken"] },
                { tag: "port cleared", host: "192.0.2.5", port: "", enabled: true, args: ["192.0.2.5", "", ""] },
                { tag: "port typed", host: "192.0.2.5", port: "9000", enabled: true, args: ["192.0.2.5", "9000", ""] },
                { tag: "return in host", host: "192.0.2.5", how: "host", enabled: true, args: ["192.0.2.5", "8553", ""] },
                { tag: "return in port", host: "192.0.2.5", how: "port", enabled: true, args: ["192.0.2.5", "8553", ""] },
                { tag: "return in token", host: "192.0.2.5", token: "x", how: "token", enabled: true, args: ["192.0.2.5", "8553", "x"] },
                { tag: "return while blank", host: " ", how: "host", enabled: false },
            ]
        }
        function test_connectButton(row) {
            const view = show()
            const button = part(view, "connectButton")
            compare(part(view, "portField").text, "8553")
            compare(button.text, "Connect & Set as Active")
            verify(!button.enabled)
            type(view, "hostField", row.host)
            if (row.port !== undefined) {
                clear(view, "portField")
                type(view, "portField", row.port)
            }
            if (row.token) type(view, "tokenField", row.token)
            compare(button.enabled, row.enabled)
            if (row.how) {
                part(view, row.how + "Field").forceActiveFocus()
                keyClick(Qt.Key_Return)
            } else {
                mouseClick(button)
            }
            compare(fixture.actions(), row.enabled ? [{ name: "addManualServer", args: row.args }] : [])
        }

        // Busy until the model answers, then the result line.
        function test_manualConnect_data() {
            return [
                { tag: "success", answer: true, message: "Connected to  192.0.2.5 !", error: false,
                  host: "", port: "8553", token: "" },
                { tag: "failure with the model's text", answer: false, banner: "Unable to connect to Wardlet service at http://192.0.2.5:8553: <b>refused</b>",
                  message: "Unable to connect to Wardlet service at http://192.0.2.5:8553: <b>refused</b>", error: true,
                  host: " 192.0.2.5 ", port: "8553", token: "secret" },
                { tag: "failure without a text", answer: false, message: "Connection failed", error: true,
                  host: " 192.0.2.5 ", port: "8553", token: "secret" },
                { tag: "no answer", answer: undefined, message: "Connection failed", error: true,
                  host: " 192.0.2.5 ", port: "8553", token: "secret" },
            ]
        }
        function test_manualConnect(row) {
            const view = show()
            type(view, "hostField", " 192.0.2.5 ")
            type(view, "tokenField", "secret")
            const button = part(view, "connectButton")
            mouseClick(button)
            compare(fixture.actions(), [{ name: "addManualServer", args: [" 192.0.2.5 ", "8553", "secret"] }])
            wait(0)
            verify(!button.enabled, "busy")
            compare(button.text, "Connecting…")
            verify(part(button, "busyIndicator").visible)
            verify(!part(view, "manualStatus").visible)
            mouseClick(button)
            keyClick(Qt.Key_Return)
            compare(fixture.actions().length, 1, "one connection at a time")
            if (row.banner) fixture.set("banner", row.banner)
            fixture.answer("addManualServer", row.answer)
            tryCompare(part(view, "manualStatus"), "visible", true)
            compare(button.text, "Connect & Set as Active")
            verify(!part(button, "busyIndicator").visible)
            const text = part(view, "manualStatusText")
            compare(text.text, row.message)
            compare(text.textFormat, Text.PlainText)
            compare(text.color, row.error ? Tokens.color.red : Tokens.color.green)
            compare(part(view, "manualStatusIcon").name, row.error ? "exclamationmark.circle.fill" : "checkmark.circle.fill")
            compare(part(view, "hostField").text, row.host)
            compare(part(view, "portField").text, row.port)
            compare(part(view, "tokenField").text, row.token)
            compare(button.enabled, row.error, "enabled again while an address is left")
        }

        // The result line stays while the next attempt runs.
        function test_resultLineStaysDuringTheNextAttempt() {
            const view = show()
            type(view, "hostField", "192.0.2.5")
            mouseClick(part(view, "connectButton"))
            fixture.answer("addManualServer", false)
            tryCompare(part(view, "manualStatusText"), "text", "Connection failed")
            mouseClick(part(view, "connectButton"))
            compare(fixture.actions().length, 2)
            wait(0)
            verify(part(view, "manualStatus").visible)
            compare(part(view, "manualStatusText").text, "Connection failed")
            fixture.answer("addManualServer", true)
            tryCompare(part(view, "manualStatusText"), "text", "Connected to 192.0.2.5!")
        }

        // From 520 points of the card's content on, the three fields share a
        // row; below, the token goes under the address and port.
        function test_fieldLayout_data() {
            return [
                { tag: "wide window", width: 1000, wide: true },
                { tag: "just wide", content: 520, wide: true },
                { tag: "just narrow", content: 519, wide: false },
                { tag: "narrow window", width: 420, wide: false },
            ]
        }
        function test_fieldLayout(row) {
            // The card's content is the page less the scroller's paddings
            // (20 + 14) and the card's own (2 × 18).
            const view = show(row.width || row.content + 34 + 36)
            const grid = part(view, "manualFields")
            compare(grid.width >= 520, row.wide)
            compare(grid.wide, row.wide)
            const host = part(view, "hostField")
            const port = part(view, "portField")
            const token = part(view, "tokenField")
            const at = item => item.mapToItem(grid, 0, 0)
            compare(port.width, 96)
            compare(at(host).y, at(port).y)
            if (row.wide) {
                compare(at(token).y, at(host).y)
                verify(at(token).x > at(port).x)
                verify(host.width >= 220)
                verify(token.width >= 180)
            } else {
                verify(at(token).y > at(host).y + host.height)
                compare(at(token).x, at(host).x)
                compare(token.width, grid.width)
            }
        }

        function test_savedServers_data() {
            return [
                { tag: "two, first selected", known: [office, lab], selected: "s1",
                  active: ["s1"], forgettable: ["s1", "s2"], separators: ["s1"] },
                { tag: "two, none selected", known: [office, lab], selected: undefined,
                  active: [], forgettable: ["s1", "s2"], separators: ["s1"] },
                { tag: "one, selected", known: [office], selected: "s1",
                  active: ["s1"], forgettable: [], separators: [] },
                { tag: "one, not selected", known: [office], selected: undefined,
                  active: [], forgettable: ["s1"], separators: [] },
            ]
        }
        function test_savedServers(row) {
            fixture.set("known", row.known)
            if (row.selected) fixture.set("selectedID", row.selected)
            const view = show()
            verify(!part(view, "noSavedServers").visible)
            for (const k of row.known) {
                const saved = part(view, "saved-" + k.id)
                const active = row.active.indexOf(k.id) >= 0
                compare(part(saved, "savedName").text, k.name)
                compare(part(saved, "savedName").textFormat, Text.PlainText)
                compare(part(saved, "savedApi").text, k.api)
                compare(part(saved, "savedApi").textFormat, Text.PlainText)
                compare(part(saved, "activeBadge").visible, active, "ACTIVE on " + k.id)
                compare(part(saved, "activeBadge").text, "ACTIVE")
                compare(part(saved, "selectButton").visible, !active, "Select on " + k.id)
                const forget = part(saved, "forgetButton")
                compare(forget.enabled, row.forgettable.indexOf(k.id) >= 0, "forget on " + k.id)
                compare(forget.toolTip, "Forget Server")
                compare(forget.Accessible.name, "Forget Server")
                compare(part(saved, "savedSeparator").visible, row.separators.indexOf(k.id) >= 0, "separator under " + k.id)
            }
        }

        function test_noSavedServers() {
            const view = show()
            verify(part(view, "noSavedServers").visible)
            compare(part(view, "noSavedServers").text, "No configured servers yet.")
        }

        // Select and forget call the model at once, without a confirmation.
        function test_savedServerButtons_data() {
            return [
                { tag: "select the other", button: "selectButton", row: "s2", call: { name: "select", args: ["s2"] } },
                { tag: "forget the other", button: "forgetButton", row: "s2", call: { name: "forget", args: ["s2"] } },
                { tag: "forget the selected", button: "forgetButton", row: "s1", call: { name: "forget", args: ["s1"] } },
            ]
        }
        function test_savedServerButtons(row) {
            fixture.set("known", [office, lab])
            fixture.set("selectedID", "s1")
            const view = show()
            mouseClick(part(part(view, "saved-" + row.row), row.button))
            compare(fixture.actions(), [row.call])
        }

        // Selecting a server moves the marks: ACTIVE on its row and
        // CONNECTED on its discovered entry.
        function test_marksFollowTheSelection() {
            fixture.set("known", [office, lab])
            fixture.set("discoveredServers", found)
            const view = show()
            verify(!part(part(view, "saved-s1"), "activeBadge").visible)
            verify(!part(part(view, "found-" + office.api), "connectedPill").visible)
            fixture.set("selectedID", "s1")
            verify(part(part(view, "saved-s1"), "activeBadge").visible)
            verify(!part(part(view, "saved-s1"), "selectButton").visible)
            verify(part(part(view, "found-" + office.api), "connectedPill").visible)
            verify(!part(part(view, "found-" + office.api), "useServiceButton").visible)
        }

        // The answer to a page that is gone writes nothing and warns of nothing.
        function test_leavingWhileConnecting() {
            const view = show()
            type(view, "hostField", "192.0.2.5")
            mouseClick(part(view, "connectButton"))
            view.destroy()
            wait(0)
            fixture.answer("addManualServer", true)
            wait(0)
        }

        function focused() {
            for (let item = root.Window.activeFocusItem; item; item = item.parent)
                if (item.objectName !== "" && item.objectName !== "entry") return item.objectName
            return ""
        }

        // Tab walks the cards top to bottom; disabled buttons are left out.
        function test_tabOrder() {
            fixture.set("known", [office, lab])
            fixture.set("selectedID", "s1")
            fixture.set("discoveredServers", found.slice(0, 2))
            const view = show()
            part(view, "scanButton").forceActiveFocus()
            const seen = [focused()]
            for (let i = 0; i < 8; ++i) {
                keyClick(Qt.Key_Tab)
                seen.push(focused())
            }
            compare(seen, ["scanButton", "useServiceButton", "hostField", "portField", "tokenField",
                           "forgetButton", "selectButton", "forgetButton", "scanButton"])
        }

        // A page made anew starts from its initial values.
        function test_comingBackStartsAgain() {
            let view = show()
            type(view, "hostField", "192.0.2.5")
            mouseClick(part(view, "connectButton"))
            fixture.answer("addManualServer", false)
            tryVerify(() => part(view, "manualStatus").visible)
            view.destroy()
            wait(0)
            view = show()
            compare(part(view, "hostField").text, "")
            compare(part(view, "portField").text, "8553")
            compare(part(view, "tokenField").text, "")
            verify(!part(view, "manualStatus").visible)
        }
    }
}
