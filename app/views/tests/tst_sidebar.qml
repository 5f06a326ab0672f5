// The sidebar: its status line for every link state, the rows' badges and
// selection, the active server's card, keyboard and accessible names.
import QtQuick
import QtTest
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

Item {
    id: root
    width: 224
    height: 700

    TestCase {
        id: testCase
        name: "Sidebar"
        when: windowShown

        readonly property var office: [{ id: "s1", name: "Office", api: "http://192.0.2.10:8553" }]
        readonly property var local: [{ id: "here", name: "This Mac", api: "http://127.0.0.1:8553" }]
        readonly property var routed: ({ pf: true, pf_active: true, pf_port: 5300, sysdns: false, remote_dns: "" })

        Component { id: sidebarView; SidebarView { width: 224; height: 700 } }

        function init() {
            failOnWarning(/.*/)
            fixture.reset()
        }

        function make(fields) {
            for (const field in fields) fixture.set(field, fields[field])
            const view = createTemporaryObject(sidebarView, root, { model: fixture.model })
            verify(view)
            return view
        }

        function colour(name, view) {
            return name === "accent" ? view.theme.accent : Theme[name]
        }

        function test_status_data() {
            const ready = { known: local, selectedID: "here", link: { kind: "ready" } }
            const with_ = function (extra) { return Object.assign({}, ready, extra) }
            return [
                { tag: "no server", fields: {}, label: "No Server", color: "coral", healthy: false },
                { tag: "connecting", fields: { known: office, selectedID: "s1", link: { kind: "connecting" } },
                  label: "Connecting…", color: "amber", healthy: false },
                { tag: "ready, not routing", fields: with_({ blocking: { enabled: true, until: 0 } }),
                  label: "Not Routing DNS", color: "amber", healthy: false },
                { tag: "protected", fields: with_({ localNet: routed, blocking: { enabled: true, until: 0 } }),
                  label: "Protected", color: "accent", healthy: true },
                { tag: "routed, blocking not yet known", fields: with_({ localNet: routed }),
                  label: "Paused", color: "amber", healthy: false },
                { tag: "routed, blocking paused", fields: with_({ localNet: routed, blocking: { enabled: false, until: 0 } }),
                  label: "Paused", color: "amber", healthy: false },
                { tag: "pending", fields: { known: office, selectedID: "s1", link: { kind: "pending" } },
                  label: "Pending Approval", color: "amber", healthy: false },
                { tag: "unreachable", fields: { known: office, selectedID: "s1", link: { kind: "unreachable" } },
                  label: "Unreachable", color: "coral", healthy: false },
                { tag: "denied", fields: { known: office, selectedID: "s1", link: { kind: "denied", message: "HTTP 403" } },
                  label: "Access Denied", color: "coral", healthy: false },
            ]
        }
        function test_status(row) {
            const view = make(row.fields)
            compare(findChild(view, "sidebarStatus").text, row.label)
            const dot = findChild(view, "sidebarStatusDot")
            verify(Qt.colorEqual(dot.color, colour(row.color, view)), dot.color + " is not " + row.color)
            compare(dot.active, row.healthy)
            const shield = findChild(view, "sidebarShield")
            compare(shield.name, row.healthy ? "shield.lefthalf.filled" : "shield.slash.fill")
            if (!row.healthy) {
                compare(shield.gradient.length, 2)
                verify(Qt.colorEqual(shield.gradient[0], Theme.amber))
                verify(Qt.colorEqual(shield.gradient[1], Theme.coral))
            }
            compare(findChild(view, "sidebarTitle").text, "WardletD")
        }

        // Rules and Network & Servers count their entries; 0 shows no count.
        function test_badges_data() {
            const rule = function (id) { return { id: id, domain: "r" + id + ".example", kind: "deny", global: false } }
            return [
                { tag: "nothing", fields: {}, rules: "", servers: "" },
                { tag: "one rule, one server", fields: { rules: [rule(1)], known: office }, rules: "1", servers: "1" },
                { tag: "three rules, two servers", fields: { rules: [rule(1), rule(2), rule(3)],
                      known: office.concat(local) }, rules: "3", servers: "2" },
            ]
        }
        function test_badges(row) {
            const view = make(row.fields)
            const badge = function (key) {
                const r = findChild(view, "sidebarRow-" + key)
                return findChild(r, "count").visible ? findChild(r, "countText").text : ""
            }
            compare(badge("rules"), row.rules)
            compare(badge("servers"), row.servers)
            for (const key of ["protection", "dashboard", "settings"]) compare(badge(key), "")
        }

        // Every title shows whole beside its count in the 224-point sidebar;
        // a row that fits keeps the design's padding and letter spacing.
        function test_rowsFitTheirTitles_data() {
            const servers = function (n) {
                const out = []
                for (let i = 1; i <= n; ++i) out.push({ id: "s" + i, name: "S" + i, api: "http://192.0.2." + i + ":8553" })
                return out
            }
            const rules = function (n) {
                const out = []
                for (let i = 1; i <= n; ++i) out.push({ id: i, domain: "r" + i + ".example", kind: "deny", global: false })
                return out
            }
            return [
                { tag: "one server", fields: { known: servers(1) }, key: "servers", squeezed: true },
                { tag: "nine servers", fields: { known: servers(9) }, key: "servers", squeezed: true },
                { tag: "twelve servers", fields: { known: servers(12) }, key: "servers", squeezed: true },
                { tag: "no server", fields: {}, key: "servers", squeezed: false },
                { tag: "three rules", fields: { rules: rules(3) }, key: "rules", squeezed: false },
                { tag: "a thousand rules", fields: { rules: rules(1000) }, key: "rules", squeezed: false },
            ]
        }
        function test_rowsFitTheirTitles(row) {
            const view = make(row.fields)
            const r = findChild(view, "sidebarRow-" + row.key)
            const title = findChild(r, "title")
            const count = findChild(r, "count")
            verify(!title.truncated, title.text + " is cut short")
            verify(title.contentWidth <= title.width + 0.5, title.contentWidth + " > " + title.width)
            if (count.visible) {
                const gap = count.mapToItem(r, 0, 0).x - title.mapToItem(r, 0, 0).x - title.contentWidth
                verify(gap >= 4 - 0.5, "gap " + gap)
                verify(count.mapToItem(r, count.width, 0).x <= r.width - 12 + 0.5, "the count inside the row")
            }
            compare(r.countPadding < 7 || title.font.letterSpacing < 0, row.squeezed)
            verify(r.countPadding >= 3)
            verify(title.font.letterSpacing >= -0.65 - 1 / 64)  // fonts keep 1/64 px
        }

        // A title that cannot fit even squeezed elides, at the squeeze's limits.
        function test_aTitleOutOfRoomElides() {
            const r = createTemporaryObject(lone, root, { title: "A section title far too long for this row", badge: 3 })
            const title = findChild(r, "title")
            verify(title.truncated)
            compare(r.countPadding, 3)
            fuzzyCompare(title.font.letterSpacing, -0.65, 1 / 64)  // fonts keep 1/64 px
        }

        Component { id: lone; SidebarRow { width: 196; systemImage: "network" } }

        function test_aBadgeGoesWithItsLastRule() {
            const view = make({ rules: [{ id: 1, domain: "a.example", kind: "allow", global: false }] })
            const count = findChild(findChild(view, "sidebarRow-rules"), "count")
            verify(count.visible)
            fixture.set("rules", [])
            verify(!count.visible)
        }

        function test_footer_data() {
            return [
                { tag: "no server", fields: {}, card: false },
                { tag: "connected, port not yet known", fields: { known: office, selectedID: "s1", link: { kind: "ready" } },
                  card: true, name: "Office", api: "http://192.0.2.10:8553", port: "", dotActive: true, dot: "accent" },
                { tag: "connected with its port", fields: { known: office, selectedID: "s1", link: { kind: "ready" },
                      info: { id: "s1", name: "Office", dns_port: 5353, auth_required: true, enroll: "" } },
                  card: true, name: "Office", api: "http://192.0.2.10:8553", port: "DNS Port 5353", dotActive: true, dot: "accent" },
                { tag: "denied", fields: { known: office, selectedID: "s1", link: { kind: "denied", message: "no" } },
                  card: true, name: "Office", api: "http://192.0.2.10:8553", port: "", dotActive: false, dot: "amber" },
                { tag: "markup stays text", fields: { known: [{ id: "x", name: "<b>Lab</b>", api: "http://<i>lab</i>" }],
                      selectedID: "x", link: { kind: "connecting" } },
                  card: true, name: "<b>Lab</b>", api: "http://<i>lab</i>", port: "", dotActive: false, dot: "amber" },
            ]
        }
        function test_footer(row) {
            const view = make(row.fields)
            const card = findChild(view, "activeServerCard")
            const caption = findChild(view, "sidebarCaption")
            compare(card.visible, row.card)
            compare(caption.visible, !row.card)
            if (!row.card) {
                compare(caption.text, "DNS Ad & Tracker Wardlet")
                return
            }
            for (const [name, text] of [["activeServerName", row.name], ["activeServerApi", row.api]]) {
                const label = findChild(view, name)
                compare(label.text, text)
                compare(label.textFormat, Text.PlainText)
                compare(label.maximumLineCount, 1)
            }
            const port = findChild(view, "activeServerDnsPort")
            compare(port.visible ? port.text : "", row.port)
            const dot = findChild(view, "activeServerDot")
            compare(dot.active, row.dotActive)
            verify(Qt.colorEqual(dot.color, colour(row.dot, view)))
        }

        // A row writes its section and tells the page switch to fade.
        function test_rowsSelectTheirSection_data() {
            return [
                { tag: "Protection", key: "protection", section: 0 },
                { tag: "Dashboard", key: "dashboard", section: 1 },
                { tag: "Rules", key: "rules", section: 2 },
                { tag: "Network & Servers", key: "servers", section: 3 },
                { tag: "Settings", key: "settings", section: 4 },
            ]
        }
        function test_rowsSelectTheirSection(row) {
            fixture.set("selectedSection", row.key === "settings" ? "rules" : "settings")
            const view = make({})
            const chosen = createTemporaryObject(spy, root, { target: view, signalName: "sectionChosen" })
            const r = findChild(view, "sidebarRow-" + row.key)
            compare(r.title, row.tag)
            compare(r.Accessible.name, row.tag)
            verify(!r.selected)
            mouseClick(r)
            compare(fixture.model.selectedSection, row.section)
            compare(chosen.count, 1)
            verify(r.selected)
            for (const other of ["protection", "dashboard", "rules", "servers", "settings"])
                if (other !== row.key) verify(!findChild(view, "sidebarRow-" + other).selected, other)
            compare(fixture.actions().length, 0)
        }

        Component { id: spy; SignalSpy {} }

        // Tab walks the rows in their order; Return selects the focused one.
        function test_keyboard() {
            const view = make({})
            const keys = ["protection", "dashboard", "rules", "servers", "settings"]
            const first = findChild(view, "sidebarRow-protection")
            first.forceActiveFocus(Qt.TabFocusReason)
            for (let i = 1; i < keys.length; ++i) {
                keyClick(Qt.Key_Tab)
                verify(findChild(view, "sidebarRow-" + keys[i]).activeFocus, keys[i])
            }
            keyClick(Qt.Key_Backtab)
            verify(findChild(view, "sidebarRow-servers").activeFocus)
            keyClick(Qt.Key_Return)
            compare(fixture.model.selectedSection, 3)
        }

        // The first display writes nothing.
        function test_aFirstDisplaySendsNothing() {
            make({ known: office, selectedID: "s1", link: { kind: "ready" } })
            compare(fixture.actions().length, 0)
            compare(fixture.model.selectedSection, 0)
        }
    }
}
