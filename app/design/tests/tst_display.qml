import QtQuick
import QtTest
import Wardlet.Design

Item {
    id: root
    width: 600
    height: 400

    Component { id: badge; StatusBadge { text: "allow"; color: "#34D399" } }
    Component { id: row; SidebarRow { width: 220; title: "Rules"; systemImage: "list.bullet.rectangle" } }
    Component { id: tile; ThemePreviewCard { width: 160 } }
    Component { id: dot; PulsingDot { color: "#34D399" } }
    Component { id: card; ModernCard { width: 400; title: "Summary" } }
    Component { id: glass; Item { width: 100; height: 60; GlassSurface { radius: 12 } } }
    Component { id: symbol; Icon { name: "shield.slash" } }

    TestCase {
        name: "Display"
        when: windowShown

        function init() { failOnWarning(/.*/) }

        function make(component, props) {
            mouseMove(root, 1, 1)  // the pointer left over from the last test is not on the new item
            const item = createTemporaryObject(component, root, Object.assign({ x: 20, y: 20 }, props || {}))
            waitForRendering(item)
            return item
        }
        function close(actual, expected, what) {
            verify(Math.abs(actual - expected) < 0.006, what + ": " + actual + " is not " + expected)
        }

        function test_badgeIsInCapitals_data() {
            return [{ tag: "lower", text: "allow", shown: "ALLOW" }, { tag: "mixed", text: "Block", shown: "BLOCK" }]
        }
        function test_badgeIsInCapitals(data) {
            const b = make(badge, { text: data.text })
            compare(findChild(b, "label").text, data.shown)
            verify(!findChild(b, "dot").visible)
            b.showsDot = true
            verify(findChild(b, "dot").visible)
            close(findChild(b, "capsule").color.a, 0.16, "fill")
            close(findChild(b, "capsule").border.color.a, 0.35, "rim")
        }

        function test_rowBadge_data() {
            return [
                { tag: "none", badge: null, shown: false, text: "" },
                { tag: "zero", badge: 0, shown: false, text: "" },
                { tag: "negative", badge: -3, shown: false, text: "" },
                { tag: "one", badge: 1, shown: true, text: "1" },
                { tag: "thousands", badge: 1234, shown: true, text: "1234" },
            ]
        }
        function test_rowBadge(data) {
            const r = make(row, { badge: data.badge })
            compare(findChild(r, "count").visible, data.shown)
            if (data.shown) compare(findChild(r, "countText").text, data.text)
        }

        function test_rowLooks_data() {
            return [
                { tag: "rest", selected: false, hover: false, fill: 0, ink: 0.6, count: 0.6, countFill: 0.1 },
                { tag: "hovered", selected: false, hover: true, fill: 0.06, ink: 0.85, count: 0.6, countFill: 0.1 },
                { tag: "selected", selected: true, hover: false, fill: 0.13, ink: 1, count: 1, countFill: 0.18 },
                { tag: "selected and hovered", selected: true, hover: true, fill: 0.13, ink: 1, count: 1, countFill: 0.18 },
            ]
        }
        function test_rowLooks(data) {
            const r = make(row, { badge: 5, selected: data.selected })
            if (data.hover) {
                mouseMove(r, r.width - 40, r.height / 2)  // the empty space reacts too
                tryVerify(() => r.hovered)
            }
            const bg = findChild(r, "background")
            wait(Animations.longest)
            close(bg.color.a, data.fill, "fill")
            close(findChild(r, "title").color.a, data.ink, "ink")
            close(findChild(r, "countText").color.a, data.count, "count")
            close(findChild(r, "count").color.a, data.countFill, "count fill")
            compare(bg.radius, 12)
        }

        function test_tileLooks_data() {
            return [
                { tag: "rest", selected: false, hover: false, highlight: 0, check: 0, gradientRim: false },
                { tag: "hovered", selected: false, hover: true, highlight: 0.05, check: 0, gradientRim: false },
                { tag: "selected", selected: true, hover: false, highlight: 0, check: 1, gradientRim: true },
                { tag: "selected and hovered", selected: true, hover: true, highlight: 0, check: 1, gradientRim: true },
            ]
        }
        function test_tileLooks(data) {
            const t = make(tile, { theme: WardletTheme.Sunset, selected: data.selected })
            if (data.hover) {
                mouseMove(t, t.width / 2, t.height / 2)
                tryVerify(() => t.hovered)
            }
            wait(Animations.longest)
            close(findChild(t, "highlight").color.a, data.highlight, "highlight")
            close(findChild(t, "check").opacity, data.check, "check mark")
            compare(findChild(t, "gradientRim").visible, data.gradientRim)
            compare(findChild(t, "rim").visible, !data.gradientRim)
            compare(findChild(t, "name").text, "Sunset")
            compare(findChild(t, "swatch").height, 76)
        }

        function test_tilesDrawTheirOwnTheme() {
            const t = make(tile, { theme: WardletTheme.Graphite })
            compare(t.colours.rawValue, "graphite")
            compare(Appearance.theme.rawValue, "aurora")
            compare(findChild(t, "name").text, "Graphite")
        }

        function test_glassRims_data() {
            return [{ tag: "none", stroke: null, width: 1, plain: true }, { tag: "empty list", stroke: [], width: 1.5, plain: false },
                    { tag: "colours", stroke: ["#38BDF8", "#34D399"], width: 1.5, plain: false }]
        }
        function test_glassRims(data) {
            const holder = make(glass)
            const surface = holder.children[0]
            surface.stroke = data.stroke
            compare(surface.rimWidth, data.width)
            compare(findChild(holder, "rim").visible, data.plain)
            compare(findChild(holder, "gradientRim").visible, !data.plain)
            close(findChild(holder, "fill").color.a, 0.07, "fill")
            close(findChild(holder, "rim").border.color.a, 0.1, "plain rim")
        }

        // A state change renames a shown symbol; a known name draws and
        // does not warn, an unknown one warns.
        function test_aSymbolRenamed() {
            const icon = make(symbol, { name: "" })
            icon.name = "checkmark.shield.fill"
            verify(icon.visible)
            ignoreWarning("Icon: no symbol named \"no.such.symbol\"")
            icon.name = "no.such.symbol"
            verify(!icon.visible)
        }

        function test_cardWithoutSymbolStartsWithItsTitle() {
            const c = make(card)
            verify(!findChild(c, "badge").visible)
            const title = findChild(c, "title")
            compare(title.mapToItem(c, 0, 0).x, 18)
        }

        function test_aDotTurnedActiveBreathes() {
            const d = make(dot, { active: false })
            const face = findChild(d, "face")
            wait(300)
            compare(face.opacity, 1)
            d.active = true
            tryVerify(() => face.opacity < 0.9, 1500, "dims")
            tryVerify(() => face.opacity > 0.95, 2500, "and comes back")
            d.active = false
            tryCompare(face, "opacity", 1)
            wait(300)
            compare(face.opacity, 1)
        }

        function test_aDotShownActiveBreathesFromTheFirstSecond() {
            const d = make(dot, { active: true })
            tryVerify(() => findChild(d, "face").opacity < 0.9, 1200)
        }
    }
}
