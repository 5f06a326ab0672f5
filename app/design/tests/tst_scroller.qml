import QtQuick
import QtQuick.Templates as T
import QtTest
import Wardlet.Design

Item {
    id: root
    width: 400
    height: 300

    Component {
        id: page
        SleekScrollView {
            width: 300
            height: 200
            property alias body: body
            Rectangle { id: body; width: 10; color: "transparent" }
        }
    }

    TestCase {
        name: "Scroller"
        when: windowShown

        function init() { failOnWarning(/.*/) }

        function make(contentHeight) {
            mouseMove(root, 1, 1)
            const view = createTemporaryObject(page, root)
            view.body.height = contentHeight
            waitForRendering(view)
            return view
        }
        function close(actual, expected, what) {
            verify(Math.abs(actual - expected) < 0.006, what + ": " + actual + " is not " + expected)
        }

        function test_shortContentShowsNoKnob() {
            const view = make(100)
            verify(!view.T.ScrollBar.vertical.visible)
        }

        function test_knobGeometry_data() {
            // The view is 200 high; the content gets 4 above and 20 below.
            return [
                { tag: "long document: the 18-point minimum", content: 5000, height: 18 },
                { tag: "twice the view", content: 376, height: 200 * 200 / 400 - 6 },
            ]
        }
        function test_knobGeometry(data) {
            const view = make(data.content)
            const bar = view.T.ScrollBar.vertical
            verify(bar.visible)
            compare(bar.width, 10)
            const knob = findChild(bar, "knob")
            verify(knob.visible)
            close(knob.height, data.height, "height")
            close(knob.width, 4.5, "width")
            close(knob.x, 10 - 4.5 - 2, "x")
            close(knob.y, 3, "y")
            compare(knob.radius, knob.width / 2)
        }

        function test_hoverWidensAndBrightensTheKnob() {
            const view = make(1000)
            const bar = view.T.ScrollBar.vertical
            const knob = findChild(bar, "knob")
            close(knob.color.a, 0.28, "rest fill")
            close(knob.border.color.a, 0.16, "rest outline")
            compare(knob.border.width, 0.5)
            mouseMove(bar, bar.width / 2, 10)
            tryVerify(() => bar.hovered)
            close(knob.width, 6, "hover width")
            close(knob.color.a, 0.52, "hover fill")
            close(knob.border.color.a, 0.3, "hover outline")
        }

        function test_fillIsAQuarterTint() {
            const view = make(1000)
            view.tint = "#000000"
            const knob = findChild(view.T.ScrollBar.vertical, "knob")
            close(knob.color.r, 0.75, "red")
            close(knob.color.g, 0.75, "green")
        }
    }
}
