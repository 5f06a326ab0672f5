pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects as GE
import Wardlet.Design
import Wardlet.Model

// Whether the daemon on this machine runs, and its start or stop.
ModernCard {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    property SettingsState page: SettingsState { model: card.model }

    objectName: "localServiceCard"
    title: qsTr("Local Wardlet Service")
    systemImage: "lock.shield"
    badgeColor: Tokens.color.green

    ColumnLayout {
        width: parent.width
        spacing: 12

        RowLayout {
            Layout.fillWidth: true

            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop

                Text {
                    text: qsTr("Service status")
                    color: "white"
                    font.family: Tokens.font.family
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
                Text {
                    objectName: "serviceDescription"
                    text: card.page.serviceDescription
                    color: Tokens.color.secondaryLabel
                    font.family: Tokens.font.family
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                TextEdit {
                    objectName: "netError"
                    visible: card.page.ready && !card.page.localNet && card.model.netError !== ""
                    text: card.model.netError
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    color: Tokens.color.red
                    selectionColor: Tokens.color.selection
                    font.family: Tokens.font.mono
                    font.pixelSize: 10
                    wrapMode: TextEdit.Wrap
                    Layout.fillWidth: true
                }
            }

            // The dot glows in its own colour.
            Item {
                objectName: "serviceDot"
                implicitWidth: 10
                implicitHeight: 10
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 4

                GE.RectangularGlow {
                    anchors.fill: parent
                    glowRadius: 4
                    cornerRadius: 5 + glowRadius
                    color: Qt.rgba(dot.color.r, dot.color.g, dot.color.b, 0.7)
                }
                Rectangle {
                    id: dot
                    objectName: "fill"
                    anchors.fill: parent
                    radius: 5
                    color: card.page.dotColor
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(1, 1, 1, 0.1) }

        RowLayout {
            Layout.fillWidth: true

            Text {
                text: qsTr("Runs as root to manage the pf redirect and system DNS. Stopping it reverts both first.")
                color: Tokens.color.secondaryLabel
                font.family: Tokens.font.family
                font.pixelSize: 11
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ModernSecondaryButtonStyle {
                objectName: "stopServiceButton"
                visible: card.page.ready
                text: qsTr("Stop service…")
                size: ModernButtonSize.Small
                tint: Tokens.color.red
                onClicked: card.page.confirmStop = true
            }
            ModernPrimaryButtonStyle {
                objectName: "startServiceButton"
                visible: !card.page.ready
                text: qsTr("Start service")
                size: ModernButtonSize.Small
                color: Tokens.color.green
                onClicked: card.model.installHelper()
            }
        }
    }
}
