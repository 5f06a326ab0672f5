pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// The Protection page's three statistic cards: side by side, each at least
// 180 wide, when the width offered fits that; otherwise stacked, unlimited.
GridLayout {
    id: row

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    property ProtectionState derived: ProtectionState { model: row.model; theme: row.theme }
    // The width the page offers: the side-by-side layout is kept only while
    // it fits, whatever the row's own width came to.
    property real availableWidth: parent ? parent.width : 0

    readonly property real minimumCardWidth: 180
    readonly property real sideSpacing: 14
    readonly property real fitWidth: 3 * minimumCardWidth + 2 * sideSpacing
    readonly property bool wide: availableWidth >= fitWidth

    columns: wide ? 3 : 1
    columnSpacing: sideSpacing
    rowSpacing: 12
    Layout.fillWidth: true

    StatCard {
        objectName: "activeServerStatCard"
        title: qsTr("Active Server")
        value: row.derived.hasServer ? row.derived.serverName : qsTr("None")
        subtext: row.derived.hasServer ? row.derived.serverApi : qsTr("Not connected")
        systemImage: "server.rack"
        colors: row.theme.secondaryColors
        Layout.minimumWidth: row.wide ? row.minimumCardWidth : 0
        Layout.preferredWidth: row.wide ? row.minimumCardWidth : -1
        Layout.alignment: Qt.AlignVCenter
    }
    StatCard {
        objectName: "dnsResolutionStatCard"
        title: qsTr("DNS Resolution")
        value: row.derived.dnsValue
        subtext: row.model.dnsOn ? qsTr("Filtering system DNS") : qsTr("DNS routing off")
        systemImage: "shield.lefthalf.filled"
        colors: row.model.dnsOn ? row.theme.primaryColors : [Qt.rgba(1, 1, 1, 0.55), Qt.rgba(1, 1, 1, 0.35)]
        Layout.minimumWidth: row.wide ? row.minimumCardWidth : 0
        Layout.preferredWidth: row.wide ? row.minimumCardWidth : -1
        Layout.alignment: Qt.AlignVCenter
    }
    StatCard {
        objectName: "clientRulesStatCard"
        title: qsTr("Client Rules")
        value: String(row.model.rules.length)
        subtext: row.derived.fill(qsTr("%1 blocked • %2 allowed"),
                                  [String(row.model.blockRulesCount), String(row.model.allowRulesCount)])
        systemImage: "checklist"
        colors: row.theme.primaryColors
        Layout.minimumWidth: row.wide ? row.minimumCardWidth : 0
        Layout.preferredWidth: row.wide ? row.minimumCardWidth : -1
        Layout.alignment: Qt.AlignVCenter
    }
}
