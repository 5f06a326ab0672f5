import QtQuick
import QtTest
import Wardlet.Design

Item {
    id: root
    width: 600
    height: 400

    Component { id: field; GlassTextField { width: 260; title: "Add a domain"; systemImage: "globe" } }
    Component { id: bareField; GlassTextField { width: 260; title: "Host" } }
    Component { id: switchRow; ModernSwitchStyle { width: 300; text: "Block ads" } }
    Component { id: checkbox; ModernCheckboxStyle { text: "Use the pf redirect" } }
    Component { id: disabledBox; Item { enabled: false; width: 400; height: 100 } }
    Component { id: spy; SignalSpy {} }
    Component {
        id: form
        Column {
            spacing: 8
            property alias field: field
            property alias toggle: toggle
            property alias box: box
            property alias button: button
            property alias row: row
            GlassTextField { id: field; width: 260; title: "Host" }
            ModernSwitchStyle { id: toggle; width: 260; text: "Route DNS" }
            ModernCheckboxStyle { id: box; text: "Use pf" }
            ModernPrimaryButtonStyle { id: button; text: "Connect" }
            SidebarRow { id: row; width: 220; title: "Rules"; systemImage: "list.bullet.rectangle" }
        }
    }

    TestCase {
        name: "Inputs"
        when: windowShown

        function init() { failOnWarning(/.*/) }

        function make(component, parentItem) {
            mouseMove(root, 1, 1)  // the pointer left over from the last test is not on the new item
            const item = createTemporaryObject(component, parentItem || root, { x: 20, y: 20 })
            waitForRendering(item)
            return item
        }
        function close(actual, expected, what) {
            verify(Math.abs(actual - expected) < 0.006, what + ": " + actual + " is not " + expected)
        }

        function test_clearButton_data() {
            return [
                { tag: "plain, empty", secure: false, text: "", shown: false },
                { tag: "plain, one character", secure: false, text: "a", shown: true },
                { tag: "plain, text", secure: false, text: "ads.example.com", shown: true },
                { tag: "secure, empty", secure: true, text: "", shown: false },
                { tag: "secure, text", secure: true, text: "token", shown: false },
            ]
        }
        function test_clearButton(data) {
            const f = make(field)
            f.isSecure = data.secure
            f.text = data.text
            compare(findChild(f, "clear").visible, data.shown)
            compare(findChild(f, "entry").echoMode, data.secure ? TextInput.Password : TextInput.Normal)
        }

        function test_clearButtonEmptiesTheText() {
            const f = make(field)
            f.forceActiveFocus()
            keyClick(Qt.Key_A)
            compare(f.text, "a")
            const clear = findChild(f, "clear")
            tryVerify(() => clear.visible)
            mouseClick(clear)
            compare(f.text, "")
            verify(!clear.visible)
        }

        function test_noSymbolMeansNoSlot() {
            const f = make(bareField)
            verify(!findChild(f, "symbol").visible)
            verify(findChild(f, "entry").x < 1)
        }

        function test_focusTurnsTheRimToTheAccent() {
            const f = make(field)
            const fill = findChild(f, "fill")
            close(fill.border.width, 1, "rest width")
            close(fill.border.color.a, 0.12, "rest rim")
            f.forceActiveFocus()
            wait(Animations.longest)
            close(fill.border.width, 1.5, "focused width")
            verify(Qt.colorEqual(Qt.rgba(fill.border.color.r, fill.border.color.g, fill.border.color.b, 1), "#34D399"))
            close(fill.border.color.a, 0.85, "focused rim")
            close(findChild(f, "glow").color.a, 0.25, "glow")
        }

        function test_switchKnobGeometry_data() {
            return [{ tag: "off", on: false, x: 3 }, { tag: "on", on: true, x: 21 }]
        }
        function test_switchKnobGeometry(data) {
            const s = make(switchRow)
            s.checked = data.on
            const knob = findChild(s, "knob")
            compare(knob.width, 20)
            compare(knob.height, 20)
            compare(knob.y, 3)
            wait(Animations.longest)
            close(knob.x, data.x, "knob x")
            const track = findChild(s, "switch")
            compare(track.width, 44)
            compare(track.height, 26)
            compare(track.x + track.width, s.width)
        }

        function test_switchLabelIsInert() {
            const s = make(switchRow)
            const label = findChild(s, "label")
            mouseClick(label, 5, label.height / 2)
            compare(s.checked, false)
            const track = findChild(s, "switch")
            mouseClick(track)
            compare(s.checked, true)
        }

        function test_checkboxRowIsActive() {
            const c = make(checkbox)
            const label = findChild(c, "label")
            mouseClick(label, label.width - 5, label.height / 2)
            compare(c.checked, true)
            mouseClick(c, 5, 5)
            compare(c.checked, false)
        }

        function test_checkboxLooks_data() {
            return [{ tag: "off", on: false, fill: 0.08, rim: 0.25, mark: 0, glow: 0 },
                    { tag: "on", on: true, fill: 1, rim: 1, mark: 1, glow: 0.4 }]
        }
        function test_checkboxLooks(data) {
            const c = make(checkbox)
            c.checked = data.on
            const box = findChild(c, "box")
            compare(box.width, 20)
            compare(box.radius, 6)
            wait(Animations.longest)
            close(box.color.a, data.fill, "fill")
            close(box.border.color.a, data.rim, "rim")
            close(findChild(c, "mark").opacity, data.mark, "mark")
            close(findChild(c, "glow").color.a, data.glow, "glow")
        }

        function test_disabledTogglesIgnoreClicks_data() {
            return [{ tag: "switch", c: switchRow, target: "switch" }, { tag: "check box", c: checkbox, target: "" }]
        }
        function test_disabledTogglesIgnoreClicks(data) {
            const box = createTemporaryObject(disabledBox, root)
            const t = make(data.c, box)
            close(t.opacity, 0.45, "opacity")
            mouseClick(data.target === "" ? t : findChild(t, data.target))
            compare(t.checked, false)
        }

        // Tab walks every control, each showing its focus.
        function test_tabReachesEveryControl() {
            const f = make(form)
            f.field.forceActiveFocus()
            verify(f.field.focused)
            const order = [findChild(f.toggle, "switch"), f.box, f.button, f.row]
            for (const control of order) {
                keyClick(Qt.Key_Tab)
                verify(control.activeFocus, control + " has no focus")
                verify(control.visualFocus, control + " shows no focus")
            }
        }

        function test_keyboardTogglesASwitch_data() {
            return [{ tag: "space", key: Qt.Key_Space }, { tag: "return", key: Qt.Key_Return }]
        }
        function test_keyboardTogglesASwitch(data) {
            const s = make(switchRow)
            const track = findChild(s, "switch")
            track.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            compare(s.checked, true)
            compare(track.Accessible.name, "Block ads")
        }
    }
}
