import QtQuick
import QtTest
import Wardlet.Design

Item {
    id: root
    width: 600
    height: 400

    Component { id: primary; ModernPrimaryButtonStyle { text: "Connect"; color: "#34D399" } }
    Component { id: secondary; ModernSecondaryButtonStyle { text: "Refresh" } }
    Component { id: pill; ModernPillButtonStyle { text: "5 seconds"; color: "#38BDF8" } }
    Component { id: selectedPill; ModernPillButtonStyle { text: "5 seconds"; color: "#38BDF8"; selected: true } }
    Component { id: tonal; ModernTonalButtonStyle { text: "Use"; color: "#38BDF8" } }
    Component { id: iconButton; ModernIconButtonStyle { icon.name: "trash"; diameter: 28; color: "#FFFFFF"; hoverTint: "#FB7185"; toolTip: "Remove" } }
    Component { id: pressable; PressableStyle { contentItem: Rectangle { implicitWidth: 120; implicitHeight: 60; color: "transparent" } } }
    Component { id: disabledBox; Item { enabled: false; width: 300; height: 100 } }

    TestCase {
        name: "Buttons"
        when: windowShown

        function init() { failOnWarning(/.*/) }

        function close(actual, expected, what) {
            verify(Math.abs(actual - expected) < 0.006, what + ": " + actual + " is not " + expected)
        }
        // Animations end before a look is read: a value passing through on its
        // way must not count.
        function settles(read, expected, what) {
            wait(Animations.longest)
            close(read(), expected, what)
        }
        function make(component, parentItem) {
            mouseMove(root, 1, 1)  // the pointer left over from the last test is not on the new item
            const b = createTemporaryObject(component, parentItem || root, { x: 100, y: 100 })
            waitForRendering(b)
            return b
        }
        function part(b, name) { return findChild(b, name) }

        // Each style's looks: fill and rim opacities, scale and opacity read
        // from the drawn items.
        function test_looks_data() {
            return [
                { tag: "primary rest", c: primary, state: "rest", fill: 0.92, rim: 0.26, scale: 1, opacity: 1 },
                { tag: "primary hover", c: primary, state: "hover", fill: 1, rim: 0.26, scale: 1, opacity: 1 },
                { tag: "primary pressed", c: primary, state: "pressed", fill: 1, rim: 0.26, scale: 0.96, opacity: 1 },
                { tag: "primary disabled", c: primary, state: "disabled", fill: 0.92, rim: 0.26, scale: 1, opacity: 0.45 },
                { tag: "secondary rest", c: secondary, state: "rest", fill: 0.10, rim: 0.12, scale: 1, opacity: 1 },
                { tag: "secondary hover", c: secondary, state: "hover", fill: 0.16, rim: 0.22, scale: 1, opacity: 1 },
                { tag: "secondary pressed", c: secondary, state: "pressed", fill: 0.16, rim: 0.22, scale: 0.96, opacity: 1 },
                { tag: "secondary disabled", c: secondary, state: "disabled", fill: 0.10, rim: 0.12, scale: 1, opacity: 0.45 },
                { tag: "pill rest", c: pill, state: "rest", fill: 0.07, rim: 0.1, scale: 1, opacity: 1, text: 0.65 },
                { tag: "pill hover", c: pill, state: "hover", fill: 0.12, rim: 0.1, scale: 1, opacity: 1, text: 0.92 },
                { tag: "pill pressed", c: pill, state: "pressed", fill: 0.12, rim: 0.1, scale: 0.96, opacity: 1, text: 0.92 },
                { tag: "pill disabled", c: pill, state: "disabled", fill: 0.07, rim: 0.1, scale: 1, opacity: 1, text: 0.65 },
                { tag: "selected pill rest", c: selectedPill, state: "rest", fill: 0.28, rim: 0.8, scale: 1, opacity: 1, text: 1 },
                { tag: "selected pill hover", c: selectedPill, state: "hover", fill: 0.28, rim: 0.8, scale: 1, opacity: 1, text: 1 },
                { tag: "tonal rest", c: tonal, state: "rest", fill: 0.10, rim: 0.16, scale: 1, opacity: 1 },
                { tag: "tonal hover", c: tonal, state: "hover", fill: 0.18, rim: 0.28, scale: 1.01, opacity: 1 },
                { tag: "tonal pressed", c: tonal, state: "pressed", fill: 0.24, rim: 0.40, scale: 0.97, opacity: 1 },
                { tag: "tonal disabled", c: tonal, state: "disabled", fill: 0.10, rim: 0.16, scale: 1, opacity: 0.45 },
                { tag: "icon rest", c: iconButton, state: "rest", fill: 0.04, rim: 0.08, scale: 1, opacity: 1 },
                { tag: "icon hover", c: iconButton, state: "hover", fill: 0.12, rim: 0.3, scale: 1.05, opacity: 1 },
                { tag: "icon pressed", c: iconButton, state: "pressed", fill: 0.22, rim: 0.3, scale: 0.88, opacity: 1 },
                { tag: "icon disabled", c: iconButton, state: "disabled", fill: 0.04, rim: 0.08, scale: 1, opacity: 0.35 },
            ]
        }
        function test_looks(data) {
            const b = make(data.c)
            if (data.state === "disabled") {
                b.enabled = false
                mouseMove(b, b.width / 2, b.height / 2)
                mousePress(b, b.width / 2, b.height / 2)
            } else if (data.state !== "rest") {
                mouseMove(b, b.width / 2, b.height / 2)
                tryVerify(() => b.hovered)
                if (data.state === "pressed") mousePress(b, b.width / 2, b.height / 2)
            }
            const fill = part(b, "fill")
            const rim = part(b, "rim") || fill  // one rectangle draws both in some styles
            const fillAlpha = () => fill.startColor !== undefined ? fill.startColor.a : fill.color.a
            settles(fillAlpha, data.fill, "fill")
            settles(() => rim.border.color.a, data.rim, "rim")
            settles(() => b.scale, data.scale, "scale")
            close(b.opacity, data.opacity, "opacity")
            if (data.text !== undefined) settles(() => b.labelColor.a, data.text, "label")
            if (data.state === "pressed" || data.state === "disabled") mouseRelease(b, b.width / 2, b.height / 2)
        }

        function test_primaryGlowGrowsOnHover() {
            const b = make(primary)
            const glow = part(b, "glow")
            close(glow.glowRadius, 7, "rest radius")
            close(glow.color.a, 0.28, "rest opacity")
            mouseMove(b, b.width / 2, b.height / 2)
            settles(() => glow.glowRadius, 12, "hover radius")
            settles(() => glow.color.a, 0.5, "hover opacity")
        }

        function test_sizes_data() {
            return [
                { tag: "small", size: ModernButtonSize.Small, font: 12, h: 13, v: 6 },
                { tag: "regular", size: ModernButtonSize.Regular, font: 13, h: 16, v: 8 },
                { tag: "large", size: ModernButtonSize.Large, font: 15, h: 22, v: 11 },
            ]
        }
        function test_sizes(data) {
            const b = make(primary)
            b.size = data.size
            compare(b.leftPadding, data.h)
            compare(b.rightPadding, data.h)
            compare(b.topPadding, data.v)
            compare(b.bottomPadding, data.v)
            const label = findChild(b, "labelText")
            compare(label.font.pixelSize, data.font)
            compare(label.font.weight, Font.DemiBold)
            tryCompare(b, "implicitHeight", label.implicitHeight + 2 * data.v)
        }

        function test_secondaryTint_data() {
            return [
                { tag: "white", tint: Qt.rgba(1, 1, 1, 1), expected: Qt.rgba(1, 1, 1, 0.9) },
                { tag: "white at 0.99", tint: Qt.rgba(1, 1, 1, 0.99), expected: Qt.rgba(1, 1, 1, 0.99) },
                { tag: "amber", tint: "#FBBF24", expected: "#FBBF24" },
            ]
        }
        function test_secondaryTint(data) {
            const b = make(secondary)
            b.tint = data.tint
            verify(Qt.colorEqual(b.labelColor, data.expected), b.labelColor + " is not " + data.expected)
        }

        function test_disabledButtonsDoNotFire_data() {
            return [{ tag: "primary", c: primary }, { tag: "secondary", c: secondary }, { tag: "tonal", c: tonal },
                    { tag: "icon", c: iconButton }]
        }
        function test_disabledButtonsDoNotFire(data) {
            const b = make(data.c)
            const clicks = createTemporaryObject(spy, b, { target: b, signalName: "clicked" })
            b.enabled = false
            mouseClick(b)
            compare(clicks.count, 0)
            b.enabled = true
            mouseClick(b)
            compare(clicks.count, 1)
        }

        function test_pillInADisabledContainerKeepsItsLookButDoesNotFire() {
            const box = createTemporaryObject(disabledBox, root)
            const b = make(pill, box)
            const clicks = createTemporaryObject(spy, b, { target: b, signalName: "clicked" })
            compare(b.enabled, false)
            close(b.opacity, 1, "opacity")
            mouseClick(b)
            compare(clicks.count, 0)
        }

        function test_tonalRadius_data() {
            return [
                { tag: "small", size: ModernButtonSize.Small, given: -1, expected: 9 },
                { tag: "regular", size: ModernButtonSize.Regular, given: -1, expected: 11 },
                { tag: "large", size: ModernButtonSize.Large, given: -1, expected: 13 },
                { tag: "small given 6", size: ModernButtonSize.Small, given: 6, expected: 6 },
                { tag: "large given 6", size: ModernButtonSize.Large, given: 6, expected: 6 },
            ]
        }
        function test_tonalRadius(data) {
            const b = make(tonal)
            b.size = data.size
            b.cornerRadius = data.given
            compare(b.effectiveRadius, data.expected)
            compare(part(b, "fill").radius, data.expected)
        }

        function test_iconButtonGeometry_data() {
            return [{ tag: "24", diameter: 24, glyph: 11.04 }, { tag: "28", diameter: 28, glyph: 12.88 }]
        }
        function test_iconButtonGeometry(data) {
            const b = make(iconButton)
            b.diameter = data.diameter
            compare(b.width, data.diameter)
            compare(b.height, data.diameter)
            close(findChild(b, "glyph").size, data.glyph, "glyph")
            compare(b.Accessible.name, "Remove")
        }

        function test_iconButtonHoverTint() {
            const b = make(iconButton)
            verify(Qt.colorEqual(b.workingTint, "#FFFFFF"))
            mouseMove(b, b.width / 2, b.height / 2)
            tryVerify(() => Qt.colorEqual(b.workingTint, "#FB7185"))
            b.hoverTint = null
            verify(Qt.colorEqual(b.workingTint, "#FFFFFF"))
        }

        function test_pressableShrinksWhilePressed() {
            const b = make(pressable)
            mousePress(b, 10, 10)
            settles(() => b.scale, 0.96, "pressed")
            mouseRelease(b, 10, 10)
            settles(() => b.scale, 1, "released")
        }

        function test_keyboardActivates_data() {
            return [{ tag: "space", key: Qt.Key_Space }, { tag: "return", key: Qt.Key_Return }, { tag: "enter", key: Qt.Key_Enter }]
        }
        function test_keyboardActivates(data) {
            const b = make(primary)
            const clicks = createTemporaryObject(spy, b, { target: b, signalName: "clicked" })
            b.forceActiveFocus(Qt.TabFocusReason)
            verify(b.visualFocus)
            keyClick(data.key)
            compare(clicks.count, 1)
        }
    }

    Component { id: spy; SignalSpy {} }
}
