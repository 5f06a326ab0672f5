import QtQuick
import QtTest
import Wardlet.Design

Item {
    id: root
    width: 400
    height: 300

    Component {
        id: flowComponent
        FlowLayout { spacing: 10; rowSpacing: 6 }
    }
    Component {
        id: boxComponent
        Item {}
    }

    TestCase {
        name: "FlowLayout"

        function init() { failOnWarning(/.*/) }

        // Children of the given sizes in a flow of `width` (none: left open).
        function make(sizes, width) {
            const flow = createTemporaryObject(flowComponent, root)
            if (width !== undefined) flow.width = width
            for (const s of sizes) boxComponent.createObject(flow, { implicitWidth: s[0], implicitHeight: s[1] })
            flow.forceLayout()
            return flow
        }
        function origins(flow) {
            return Array.from(flow.children).map(c => [c.x, c.y])
        }

        function test_cases_data() {
            return [
                { tag: "open width is one row", width: undefined, sizes: [[50, 20], [60, 20], [70, 20]],
                  origins: [[0, 0], [60, 0], [130, 0]], implicitWidth: 200, implicitHeight: 20 },
                { tag: "wraps when the width runs out", width: 120, sizes: [[50, 20], [60, 20], [70, 20]],
                  origins: [[0, 0], [60, 0], [0, 26]], implicitWidth: 200, implicitHeight: 46 },
                { tag: "exact fit stays in the row", width: 120, sizes: [[50, 20], [60, 20]],
                  origins: [[0, 0], [60, 0]], implicitWidth: 120, implicitHeight: 20 },
                { tag: "a first child wider than the width is not wrapped", width: 100, sizes: [[150, 20], [30, 20]],
                  origins: [[0, 0], [0, 26]], implicitWidth: 190, implicitHeight: 46 },
                { tag: "a wide child starts its own row and the next fits after it only if it can",
                  width: 100, sizes: [[40, 20], [150, 20], [30, 20]],
                  origins: [[0, 0], [0, 26], [0, 52]], implicitWidth: 240, implicitHeight: 72 },
                { tag: "the tallest child sets the row height", width: 200, sizes: [[40, 20], [40, 32], [40, 24], [40, 10]],
                  origins: [[0, 0], [50, 0], [100, 0], [150, 0]], implicitWidth: 190, implicitHeight: 32 },
                { tag: "the next row starts the tallest height plus the row spacing below", width: 140,
                  sizes: [[40, 20], [40, 32], [40, 24], [40, 10]],
                  origins: [[0, 0], [50, 0], [100, 0], [0, 38]], implicitWidth: 190, implicitHeight: 48 },
                { tag: "no children", width: undefined, sizes: [], origins: [], implicitWidth: 0, implicitHeight: 0 },
            ]
        }
        function test_cases(data) {
            const flow = make(data.sizes, data.width)
            compare(origins(flow), data.origins)
            compare(flow.implicitWidth, data.implicitWidth)
            compare(flow.implicitHeight, data.implicitHeight)
            for (let i = 0; i < data.sizes.length; ++i) {
                compare(flow.children[i].width, data.sizes[i][0], "never stretched")
                compare(flow.children[i].height, data.sizes[i][1], "never stretched")
            }
        }

        // The measured height is where the placed rows end, for any width.
        function test_measuringAndPlacingAgree() {
            const flow = make([[35, 12], [80, 30], [22, 18], [64, 25], [90, 14]], 150)
            for (const w of [60, 100, 150, 220, 400]) {
                flow.width = w
                flow.forceLayout()
                const bottom = Math.max(...Array.from(flow.children).map(c => c.y + c.height))
                compare(flow.implicitHeight, bottom, "width " + w)
            }
        }
    }
}
