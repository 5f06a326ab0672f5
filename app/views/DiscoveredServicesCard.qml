pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// The daemons found on the network and on this machine's ports, each with
// a button that makes it the active server (the selected server's entry is
// marked instead), and a new scan.
ModernCard {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    readonly property var secondary: theme.secondaryColors
    // The model's server is an empty map while none is selected.
    readonly property bool hasServer: model.server !== null
    readonly property string currentApi: hasServer ? model.server.api : ""

    title: qsTr("Discovered Network Services")
    systemImage: "antenna.radiowaves.left.and.right"
    badgeColor: secondary.length > 0 ? secondary[0] : Theme.violet

    ColumnLayout {
        width: parent.width
        spacing: 12

        RowLayout {
            spacing: Tokens.defaultSpacing
            Layout.fillWidth: true

            Text {
                text: qsTr("Bonjour Browse (_wardlet._tcp)")
                color: Tokens.color.secondaryLabel
                font.family: Tokens.font.family
                font.pixelSize: 13
                font.weight: Font.Medium
                Layout.fillWidth: true
                elide: Text.ElideRight
            }

            ModernTonalButtonStyle {
                id: scan
                objectName: "scanButton"
                color: Tokens.color.indigo
                size: ModernButtonSize.Small
                enabled: !card.model.isScanning
                text: card.model.isScanning ? qsTr("Scanning…") : qsTr("Scan Network")
                Accessible.name: text
                contentItem: BusyButtonLabel {
                    busy: card.model.isScanning
                    text: qsTr("Scan Network")
                    busyText: qsTr("Scanning…")
                    iconName: "arrow.clockwise"
                    fontSize: scan.metrics.fontSize
                    color: scan.labelColor
                }
                onClicked: card.model.scanNetwork()
            }
        }

        ColumnLayout {
            objectName: "discoveredList"
            visible: card.model.discoveredServers.length > 0
            spacing: 8
            Layout.fillWidth: true

            Repeater {
                model: card.model.discoveredServers

                Item {
                    id: found

                    required property var modelData
                    readonly property bool current: card.hasServer && card.currentApi === modelData.api

                    objectName: "found-" + modelData.api
                    Layout.fillWidth: true
                    implicitHeight: foundRow.implicitHeight + 20

                    Rectangle {
                        anchors.fill: parent
                        radius: 10
                        color: found.current ? Qt.rgba(Tokens.color.green.r, Tokens.color.green.g, Tokens.color.green.b, 0.06)
                                             : Qt.rgba(1, 1, 1, 0.03)
                    }

                    RowLayout {
                        id: foundRow
                        anchors.fill: parent
                        anchors.margins: 10
                        spacing: Tokens.defaultSpacing

                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true

                            RowLayout {
                                spacing: 6
                                Layout.fillWidth: true

                                // As wide as the name, narrower (elided) only when the row is short.
                                Text {
                                    objectName: "foundName"
                                    text: found.modelData.name
                                    textFormat: Text.PlainText
                                    color: "white"
                                    font.family: Tokens.font.family
                                    font.pixelSize: 14
                                    font.weight: Font.Bold
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                    Layout.maximumWidth: implicitWidth
                                }

                                Text {
                                    objectName: "connectedPill"
                                    visible: found.current
                                    text: qsTr("CONNECTED")
                                    color: Tokens.color.green
                                    font.family: Tokens.font.family
                                    font.pixelSize: 9
                                    font.weight: Font.Black
                                    leftPadding: 6
                                    rightPadding: 6
                                    topPadding: 2
                                    bottomPadding: 2

                                    Rectangle {
                                        z: -1
                                        anchors.fill: parent
                                        radius: height / 2
                                        color: Qt.rgba(Tokens.color.green.r, Tokens.color.green.g, Tokens.color.green.b, 0.2)
                                    }
                                }
                            }

                            Text {
                                objectName: "foundApi"
                                text: found.modelData.api
                                textFormat: Text.PlainText
                                color: Tokens.color.secondaryLabel
                                font.family: Tokens.font.mono
                                font.pixelSize: 11
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                        }

                        Row {
                            objectName: "activeMark"
                            visible: found.current
                            spacing: 4
                            rightPadding: 4

                            Icon {
                                name: "checkmark.circle.fill"
                                size: 15
                                color: Tokens.color.green
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                text: qsTr("Active")
                                color: Tokens.color.green
                                font.family: Tokens.font.family
                                font.pixelSize: 12
                                font.weight: Font.Bold
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }

                        ModernPrimaryButtonStyle {
                            objectName: "useServiceButton"
                            visible: !found.current
                            text: qsTr("Use This Service")
                            icon.name: "link"
                            spacing: 6
                            color: Tokens.color.indigo
                            size: ModernButtonSize.Small
                            onClicked: card.model.useDiscoveredServer(found.modelData.name, found.modelData.api)
                        }
                    }
                }
            }
        }

        RowLayout {
            objectName: "discoveredEmpty"
            visible: card.model.discoveredServers.length === 0
            spacing: 14
            Layout.fillWidth: true
            Layout.topMargin: 10
            Layout.bottomMargin: 10

            Icon {
                name: "wifi.exclamationmark"
                size: Tokens.textStyle.title2.size
                color: Tokens.color.secondaryLabel
            }

            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true

                Text {
                    objectName: "discoveredEmptyTitle"
                    text: card.model.isScanning ? qsTr("Scanning your local network for Wardlet servers…")
                                                : qsTr("No network servers discovered yet")
                    color: "white"
                    font.family: Tokens.font.family
                    font.pixelSize: 13
                    font.weight: Tokens.font.semibold
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "discoveredEmptyHint"
                    text: qsTr("Servers started with -advertise announce themselves automatically via Bonjour.")
                    color: Tokens.color.secondaryLabel
                    font.family: Tokens.font.family
                    font.pixelSize: 11
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }
        }
    }
}
