// The window roots and the page switch: the theme, the minimum sizes, the
// layers, a new page per section, the fade, and the pf-conflict alert.
import QtQuick
import QtTest
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

Item {
    id: root
    width: 1120
    height: 740

    TestCase {
        id: testCase
        name: "MainView"
        when: windowShown

        readonly property var sections: ["protection", "dashboard", "rules", "servers", "settings"]

        Component { id: mainView; MainView { width: 1120; height: 740 } }
        Component { id: settingsRoot; SettingsWindowContainer {} }
        Component { id: lonelyAlert; PfConflictAlert {} }

        function init() {
            failOnWarning(/.*/)
            fixture.reset()
        }

        function make() {
            const view = createTemporaryObject(mainView, root, { model: fixture.model })
            verify(view)
            return view
        }

        function test_rootsTakeTheStoredThemeAndNameTheirWindowsMinimum_data() {
            return [
                { tag: "main", c: mainView, width: 920, height: 660 },
                { tag: "settings", c: settingsRoot, width: 640, height: 600 },
            ]
        }
        function test_rootsTakeTheStoredThemeAndNameTheirWindowsMinimum(row) {
            const view = createTemporaryObject(row.c, root, { model: fixture.model })
            verify(view)
            compare(view.theme, Appearance.theme)
            compare(view.minimumWidth, row.width)
            compare(view.minimumHeight, row.height)
        }

        function test_theSettingsWindowsIdealSize() {
            const view = createTemporaryObject(settingsRoot, root, { model: fixture.model })
            compare(view.implicitWidth, 780)
            compare(view.implicitHeight, 720)
            const page = findChild(view, "settingsPage")
            compare(page.model, fixture.model)
            compare(page.width, view.width)
        }

        function test_layers() {
            const view = make()
            compare(findChild(view, "sidebarShade").width, 420)
            compare(findChild(view, "sidebarShade").height, view.height)
            const sidebar = findChild(view, "sidebar")
            compare(sidebar.width, 224)
            compare(sidebar.theme, view.theme)
            const detail = findChild(view, "detail")
            compare(detail.x, 224)
            compare(detail.width, view.width - 224)
            compare(detail.height, view.height)
        }

        // Each section shows its page, made anew, filling the pane.
        function test_aPagePerSection_data() {
            return sections.map(function (s, i) { return { tag: s, section: s, index: i } })
        }
        function test_aPagePerSection(row) {
            fixture.set("selectedSection", row.section === "protection" ? "rules" : "protection")
            const view = make()
            const detail = findChild(view, "detail")
            const before = detail.page
            fixture.set("selectedSection", row.section)
            const page = detail.page
            verify(page !== before)
            compare(page.objectName, "page-" + row.section)
            compare(page.model, fixture.model)
            // The Settings page takes the stored theme itself.
            if (row.section !== "settings") compare(page.theme, view.theme)
            compare(page.width, detail.width)
            compare(page.height, detail.height)
            compare(page.y, 0)
            // Without the sidebar the switch is at once: the old page is gone.
            compare(page.opacity, 1)
            compare(detail.leaving, null)
            fixture.set("selectedSection", row.section === "protection" ? "rules" : "protection")
            fixture.set("selectedSection", row.section)
            verify(detail.page !== page, "coming back makes a new page")
            compare(fixture.actions().length, 0)
        }

        // A sidebar row fades the new page in and the old one out.
        function test_theSidebarFades() {
            const view = make()
            const detail = findChild(view, "detail")
            const old = detail.page
            mouseClick(findChild(view, "sidebarRow-rules"))
            compare(detail.page.objectName, "page-rules")
            if (!Appearance.reduceMotion) {
                compare(detail.leaving, old)
                verify(detail.page.opacity < 1)
            }
            tryCompare(detail, "leaving", null)
            compare(detail.page.opacity, 1)
        }

        function conflict(editable) {
            return { conflict: true, editable: editable, port: 5300,
                     rules: [{ anchor: "com.apple/x", rule: "<b>rdr</b> pass on lo0" }] }
        }

        // Open while a conflict stands; "Update rules" only when editable, which
        // clears and asks again with the takeover; any close clears.
        function test_pfConflictAlert_data() {
            return [
                { tag: "update rules", editable: true, press: "pfConflictUpdate", sent: [{ name: "setDNS", args: [true, true] }] },
                { tag: "cancel", editable: true, press: "pfConflictCancel", sent: [] },
                { tag: "not editable: cancel", editable: false, press: "pfConflictCancel", sent: [] },
                { tag: "escape is cancel", editable: true, key: Qt.Key_Escape, sent: [] },
            ]
        }
        function test_pfConflictAlert(row) {
            const view = make()
            const alert = findChild(view, "pfConflict")
            verify(alert)
            verify(!alert.opened)
            fixture.set("pfConflict", conflict(row.editable))
            tryCompare(alert, "opened", true)
            compare(alert.modal, true)
            compare(alert.title, "pf already redirects port 53")
            const text = findChild(alert.contentItem, "pfConflictText") ?? alert.contentItem
            compare(text.textFormat, Text.PlainText)
            compare(text.text, fixture.model.pfConflictText)
            verify(text.text.indexOf("• <b>rdr</b> pass on lo0\n   (com.apple/x)") >= 0)
            const update = findChild(alert.footer, "pfConflictUpdate")
            compare(update.visible, row.editable)
            if (row.key !== undefined) keyClick(row.key)
            else mouseClick(findChild(alert.footer, row.press))
            tryCompare(alert, "visible", false)
            compare(fixture.model.hasPfConflict, false)
            compare(fixture.actions(), row.sent)
        }

        // Escape closes the alert and the keyboard is back where it was.
        function test_focusReturnsAfterTheAlert() {
            const view = make()
            const row = findChild(view, "sidebarRow-rules")
            row.forceActiveFocus(Qt.TabFocusReason)
            fixture.set("pfConflict", conflict(true))
            const alert = findChild(view, "pfConflict")
            tryCompare(alert, "opened", true)
            verify(!row.activeFocus)
            keyClick(Qt.Key_Escape)
            tryCompare(alert, "visible", false)
            tryVerify(function () { return row.activeFocus })
        }

        // The repeated request reports a conflict again: the alert comes back.
        function test_aNewConflictOpensTheAlertAgain() {
            const view = make()
            const alert = findChild(view, "pfConflict")
            fixture.set("pfConflict", conflict(true))
            tryCompare(alert, "opened", true)
            mouseClick(findChild(alert.footer, "pfConflictUpdate"))
            tryCompare(alert, "visible", false)
            fixture.set("pfConflict", conflict(false))
            tryCompare(alert, "opened", true)
            verify(!findChild(alert.footer, "pfConflictUpdate").visible)
        }

        // A conflict reported while the window was away waits for it.
        function test_aConflictWaitsForItsWindow() {
            fixture.set("pfConflict", conflict(true))
            const alert = createTemporaryObject(lonelyAlert, root, { model: fixture.model, windowShown: false })
            verify(!alert.visible)
            compare(fixture.model.hasPfConflict, true)
            alert.windowShown = true
            tryCompare(alert, "opened", true)
        }

        // Made with a conflict already set (the window made again): shown at once.
        function test_aConflictStandingWhenTheWindowIsMade() {
            fixture.set("pfConflict", conflict(false))
            const view = make()
            tryCompare(findChild(view, "pfConflict"), "opened", true)
        }

        function test_aFirstDisplaySendsNothing() {
            fixture.set("known", [{ id: "s1", name: "Office", api: "http://192.0.2.10:8553" }])
            fixture.set("selectedID", "s1")
            fixture.set("link", { kind: "ready" })
            make()
            compare(fixture.actions().length, 0)
        }
    }
}
