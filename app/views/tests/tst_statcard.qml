// A statistic card shows what it is given, fills the width it is offered and
// fits a long figure on one line by shrinking it, then cutting it.
import QtQuick
import QtTest
import Wardlet.Views

TestCase {
    id: testCase
    name: "StatCard"
    when: windowShown

    Component {
        id: holder
        Item {
            width: 220
            property alias card: card
            StatCard { id: card; width: parent.width }
        }
    }

    function init() {
        failOnWarning(/.*/)
    }

    function test_card_data() {
        return [
            { tag: "short", value: "5", shrinks: false },
            { tag: "long", value: "a-very-long-server-name.office.example.org", shrinks: true },
        ]
    }
    function test_card(row) {
        const made = createTemporaryObject(holder, testCase)
        const card = made.card
        card.title = "Active Server"
        card.value = row.value
        card.subtext = "http://192.0.2.10:8553/a/long/path/that/does/not/fit/on/one/line"
        card.systemImage = "server.rack"
        card.colors = ["#38BDF8", "#38BDF8"]
        compare(findChild(card, "statTitle").text, "Active Server")
        const value = findChild(card, "statValue")
        compare(value.text, row.value)
        compare(value.lineCount, 1)
        compare(findChild(card, "statSubtext").lineCount, 1)
        compare(card.width, 220)
        if (row.shrinks) {
            tryVerify(function () { return value.fontInfo.pixelSize < 20 })
            verify(value.fontInfo.pixelSize >= 14)
            verify(value.truncated)
        } else {
            compare(value.fontInfo.pixelSize, 20)
        }
        const icon = findChild(card, "statIcon")
        compare(icon.name, "server.rack")
        compare(icon.gradient.length, 2)
        verify(icon.verticalGradient)
    }
}
