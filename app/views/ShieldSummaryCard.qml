pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

// "Protection Activity": what the selected server filtered, or, without its
// statistics (a client token), what is known of this Mac alone; then the way
// to the Dashboard page and the cache flush.
ModernCard {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    readonly property var summary: model.summary
    readonly property color firstPrimary: theme.primaryColors.length > 0 ? theme.primaryColors[0] : Theme.blue
    // percent_blocked as a fraction of the bar, 0 for anything not a number.
    readonly property real blockFraction: {
        const p = summary ? summary.percent_blocked / 100 : 0
        return !(p > 0) ? 0 : Math.min(p, 1)
    }

    title: qsTr("Protection Activity")
    systemImage: "waveform.path.ecg"
    badgeColor: theme.accent

    component MetricTile: Rectangle {
        id: tile
        property alias label: metric.label
        property alias value: metric.value
        property alias tint: metric.tint

        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: metric.implicitHeight + 16
        radius: 10
        color: Qt.rgba(1, 1, 1, 0.04)

        MiniMetric {
            id: metric
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.topMargin: 8
            anchors.bottomMargin: 8
        }
    }

    ColumnLayout {
        width: parent.width
        spacing: 14

        RowLayout {
            visible: card.summary !== undefined
            spacing: 12
            Layout.fillWidth: true

            MetricTile {
                objectName: "queriesMetric"
                label: qsTr("Queries")
                value: card.summary ? ActivityFormat.formatCount(card.summary.total) : ""
                tint: "white"
            }
            MetricTile {
                objectName: "blockedMetric"
                label: qsTr("Blocked")
                value: card.summary ? ActivityFormat.formatCount(card.summary.blocked) : ""
                tint: Theme.coral
            }
            MetricTile {
                objectName: "activeRulesMetric"
                label: qsTr("Active Rules")
                value: card.summary ? ActivityFormat.formatCount(card.summary.blocklist_size) : ""
                tint: card.theme.accent
            }
            MetricTile {
                objectName: "cacheHitMetric"
                label: qsTr("Cache Hit")
                value: card.summary ? ActivityFormat.cacheHit(card.summary.cached, card.summary.total) : ""
                tint: card.firstPrimary
            }
        }

        ColumnLayout {
            visible: card.summary !== undefined
            spacing: 6
            Layout.fillWidth: true

            RowLayout {
                Layout.fillWidth: true

                Text {
                    text: qsTr("Block Rate")
                    color: Qt.rgba(1, 1, 1, 0.6)
                    font.family: Tokens.font.family
                    font.pixelSize: 11
                    font.weight: Font.Medium
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "blockRateText"
                    text: card.summary ? ActivityFormat.blockRate(card.summary.percent_blocked) : ""
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.85)
                    font.family: Tokens.font.mono
                    font.pixelSize: 11
                    font.weight: Tokens.font.semibold
                }
            }

            Item {
                id: bar
                Layout.fillWidth: true
                implicitHeight: 6

                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.08)
                }
                Rectangle {
                    objectName: "blockRateFill"
                    height: parent.height
                    width: Math.max(6, bar.width * card.blockFraction)
                    radius: height / 2
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: card.theme.primaryColors[0] }
                        GradientStop { position: 1; color: card.theme.primaryColors[1] }
                    }
                }
            }
        }

        RowLayout {
            visible: card.summary === undefined
            spacing: 12
            Layout.fillWidth: true

            MetricTile {
                objectName: "blockedOnThisMacMetric"
                label: qsTr("Blocked on This Mac")
                value: ActivityFormat.formatCount(card.model.recentBlockedTotal)
                tint: Theme.coral
            }
            MetricTile {
                objectName: "customRulesMetric"
                label: qsTr("Custom Rules")
                value: String(card.model.rules.length)
                tint: card.theme.accent
            }
        }

        Text {
            objectName: "clientModeNote"
            visible: card.summary === undefined
            text: qsTr("Connected in client mode. Your Mac's queries and custom rules are scoped automatically.")
            color: Qt.rgba(1, 1, 1, 0.55)
            font.family: Tokens.font.family
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(1, 1, 1, 0.08)
        }

        RowLayout {
            spacing: 10
            Layout.fillWidth: true

            ModernSecondaryButtonStyle {
                objectName: "openDashboardButton"
                size: ModernButtonSize.Small
                text: qsTr("Open Dashboard")
                icon.name: "chart.bar.xaxis"
                spacing: 6
                tint: card.firstPrimary
                onClicked: card.model.selectedSection = "dashboard"
            }
            ModernSecondaryButtonStyle {
                objectName: "flushCacheButton"
                visible: card.summary !== undefined
                size: ModernButtonSize.Small
                text: card.model.flushNotice !== "" ? card.model.flushNotice : qsTr("Flush Cache")
                icon.name: card.model.flushNotice !== "" ? "checkmark" : "arrow.clockwise"
                spacing: 6
                tint: card.theme.accent
                onClicked: card.model.flushCache()
            }
            Item { Layout.fillWidth: true }
        }
    }
}
