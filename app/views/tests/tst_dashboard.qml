// The Dashboard page without a connected web address: the header, and the
// placeholder that leads to the servers page.
import QtQuick
import QtTest
import Wardlet.Model
import Wardlet.Views

Item {
    id: root
    width: 1000
    height: 700

    TestCase {
        id: testCase
        name: "Dashboard"
        when: windowShown

        Component { id: page; DashboardView { width: 900; height: 600 } }

        function init() {
            failOnWarning(/.*/)
            fixture.reset()
        }

        function show(fields) {
            for (const field in fields) fixture.set(field, fields[field])
            const view = createTemporaryObject(page, root, { model: fixture.model })
            verify(view)
            return view
        }

        function office(api, link) {
            return { known: [{ id: "s1", name: "Office", api: api }], selectedID: "s1", link: link }
        }

        function test_placeholder_data() {
            return [
                { tag: "no server", fields: {}, serverLine: "", openEnabled: false },
                { tag: "connecting", fields: office("http://192.0.2.10:8553", { kind: "connecting" }),
                  serverLine: "Office • http://192.0.2.10:8553", openEnabled: true },
                { tag: "pending", fields: office("http://192.0.2.10:8553", { kind: "pending" }),
                  serverLine: "Office • http://192.0.2.10:8553", openEnabled: true },
                { tag: "unreachable", fields: office("http://192.0.2.10:8553", { kind: "unreachable" }),
                  serverLine: "Office • http://192.0.2.10:8553", openEnabled: true },
                { tag: "denied", fields: office("http://192.0.2.10:8553", { kind: "denied", message: "revoked" }),
                  serverLine: "Office • http://192.0.2.10:8553", openEnabled: true },
                { tag: "ready, no web address", fields: office("ftp://192.0.2.10:8553", { kind: "ready" }),
                  serverLine: "Office • ftp://192.0.2.10:8553", openEnabled: true },
                { tag: "ready, no host", fields: office("http://", { kind: "ready" }),
                  serverLine: "Office • http://", openEnabled: true },
                { tag: "ready, not an address", fields: office("192.0.2.10 8553", { kind: "ready" }),
                  serverLine: "Office • 192.0.2.10 8553", openEnabled: true },
            ]
        }
        function test_placeholder(row) {
            const view = show(row.fields)
            compare(findChild(view, "dashboardTitle").text, "Dashboard")
            const line = findChild(view, "dashboardServer")
            compare(line.visible, row.serverLine !== "")
            if (row.serverLine !== "") compare(line.text, row.serverLine)
            compare(findChild(view, "dashboardReload").text, "Reload")
            compare(findChild(view, "dashboardOpenInBrowser").text, "Open in Browser")
            compare(findChild(view, "dashboardOpenInBrowser").enabled, row.openEnabled)
            compare(findChild(view, "dashboardPlaceholder").visible, true)
            compare(findChild(view, "dashboardPlaceholderText").text,
                    "Connect to a Wardlet Server to view its Live Dashboard")
            compare(findChild(view, "dashboardWeb").visible, false)
            wait(0)
            compare(findChild(view, "dashboardWebLoader").item, null)
            compare(fixture.actions(), [])
        }

        // The server's texts are never read as markup.
        function test_serverLineIsPlainText() {
            const view = show({ known: [{ id: "s1", name: "<b>Office</b>", api: "http://192.0.2.10:8553" }],
                                selectedID: "s1", link: { kind: "pending" } })
            const line = findChild(view, "dashboardServer")
            compare(line.textFormat, Text.PlainText)
            compare(line.text, "<b>Office</b> • http://192.0.2.10:8553")
        }

        function test_goToServersSelectsTheServersPage_data() {
            return [
                { tag: "no server", fields: {} },
                { tag: "unreachable", fields: office("http://192.0.2.10:8553", { kind: "unreachable" }) },
            ]
        }
        function test_goToServersSelectsTheServersPage(row) {
            const view = show(row.fields)
            const button = findChild(view, "dashboardGoToServers")
            compare(button.text, "Go to Servers & Network")
            mouseClick(button)
            compare(fixture.model.selectedSection, States.NavigationSection.servers)
            compare(fixture.actions(), [])
        }
    }
}
