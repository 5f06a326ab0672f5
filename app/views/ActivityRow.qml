pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// The Protection page's activity cards: side by side, top-aligned, at least
// 280 and 300 wide, when the width offered fits that; otherwise stacked.
GridLayout {
    id: row

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    // The width the page offers (see StatisticsRow).
    property real availableWidth: parent ? parent.width : 0

    readonly property real summaryMinimumWidth: 280
    readonly property real recentMinimumWidth: 300
    readonly property real sideSpacing: 14
    readonly property real fitWidth: summaryMinimumWidth + sideSpacing + recentMinimumWidth
    readonly property bool wide: availableWidth >= fitWidth

    columns: wide ? 2 : 1
    columnSpacing: sideSpacing
    rowSpacing: 12
    Layout.fillWidth: true

    ShieldSummaryCard {
        objectName: "shieldSummaryCard"
        model: row.model
        theme: row.theme
        Layout.fillWidth: true
        Layout.minimumWidth: row.wide ? row.summaryMinimumWidth : 0
        Layout.preferredWidth: row.wide ? row.summaryMinimumWidth : -1
        Layout.alignment: Qt.AlignTop
    }
    RecentBlockedCard {
        objectName: "recentBlockedCard"
        model: row.model
        theme: row.theme
        Layout.fillWidth: true
        Layout.minimumWidth: row.wide ? row.recentMinimumWidth : 0
        Layout.preferredWidth: row.wide ? row.recentMinimumWidth : -1
        Layout.alignment: Qt.AlignTop
    }
}
