import QtQuick
import QtTest
import Wardlet.Design

Item {
    width: 200
    height: 100

    WardletTheme { id: probe }
    GlassTextField { id: unthemed }

    TestCase {
        name: "Theme"

        function init() { failOnWarning(/.*/) }

        function test_rawNames_data() {
            return [
                { tag: "aurora", raw: "aurora", expected: WardletTheme.Aurora },
                { tag: "sunset", raw: "sunset", expected: WardletTheme.Sunset },
                { tag: "neon", raw: "neon", expected: WardletTheme.Neon },
                { tag: "graphite", raw: "graphite", expected: WardletTheme.Graphite },
                { tag: "capital first letter", raw: "Aurora", expected: -1 },
                { tag: "capitals", raw: "GRAPHITE", expected: -1 },
                { tag: "leading blank", raw: " neon", expected: -1 },
                { tag: "trailing blank", raw: "sunset ", expected: -1 },
                { tag: "empty", raw: "", expected: -1 },
                { tag: "other name", raw: "midnight", expected: -1 },
            ]
        }
        function test_rawNames(data) {
            compare(probe.caseOf(data.raw), data.expected)
        }

        function test_casesInOrder() {
            compare(probe.allRawValues, ["aurora", "sunset", "neon", "graphite"])
        }

        function test_accentFollowsTheCase_data() {
            return [
                { tag: "aurora", value: WardletTheme.Aurora, accent: "#34d399" },
                { tag: "sunset", value: WardletTheme.Sunset, accent: "#fb7185" },
                { tag: "neon", value: WardletTheme.Neon, accent: "#00bbf9" },
                { tag: "graphite", value: WardletTheme.Graphite, accent: "#f3f4f6" },
            ]
        }
        function test_accentFollowsTheCase(data) {
            probe.value = data.value
            verify(Qt.colorEqual(probe.accent, data.accent))
            verify(Qt.colorEqual(probe.primaryColors[1], data.accent))
            compare(probe.background.length, 2)
        }

        function test_withoutAThemeSetAuroraIsUsed() {
            compare(Appearance.theme.rawValue, "aurora")
            verify(Qt.colorEqual(unthemed.accent, "#34d399"))
        }

        function test_paletteStaysWhenTheThemeChanges() {
            probe.value = WardletTheme.Neon
            verify(Qt.colorEqual(Theme.teal, "#34d399"))
            verify(Qt.colorEqual(Theme.coral, "#fb7185"))
            verify(Qt.colorEqual(Theme.amber, "#fbbf24"))
            verify(Qt.colorEqual(Theme.blue, "#38bdf8"))
            verify(Qt.colorEqual(Theme.violet, "#a78bfa"))
        }
    }
}
