pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// The app's name, version and credits.
ModernCard {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    readonly property string appVersion: qsTr("Version %1").arg(Qt.application.version !== "" ? Qt.application.version : "1.0.0")

    objectName: "aboutCard"
    title: qsTr("About WardletD")
    systemImage: "info.circle"
    badgeColor: Tokens.color.blue

    ColumnLayout {
        width: parent.width
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: qsTr("WardletD for macOS")
                color: "white"
                font.family: Tokens.font.family
                font.pixelSize: 14
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "appVersion"
                text: card.appVersion
                color: Tokens.color.secondaryLabel
                font.family: Tokens.font.family
                font.pixelSize: 12
            }
        }
        Text {
            text: qsTr("High-performance network-wide ad and tracker wardlet with embedded DNS proxy and live web analytics.")
            color: Tokens.color.secondaryLabel
            font.family: Tokens.font.family
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            objectName: "credits"
            text: qsTr("Includes MIT-licensed community blocklists from a community hosts-file collection and a community block-list project.")
            color: Tokens.color.tertiaryLabel
            font.family: Tokens.font.family
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
