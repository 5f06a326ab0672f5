pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design

// A tinted row under the routing switch: a symbol, a line of text and a small
// button that starts the local service.
Item {
    id: row

    property string symbol
    property color symbolColor: "white"
    property color fillColor: "white"
    property string text
    property string buttonText
    property color buttonColor: Theme.blue

    signal activated()

    implicitWidth: content.implicitWidth + 2 * padding
    implicitHeight: content.implicitHeight + 2 * padding

    readonly property real padding: 10

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Qt.rgba(row.fillColor.r, row.fillColor.g, row.fillColor.b, 0.1)
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: row.padding
        spacing: 12

        Icon {
            name: row.symbol
            size: 13
            color: row.symbolColor
            Layout.alignment: Qt.AlignVCenter
        }
        Text {
            objectName: "noticeText"
            text: row.text
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.65)
            font.family: Tokens.font.family
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
        }
        ModernPrimaryButtonStyle {
            objectName: "noticeButton"
            text: row.buttonText
            color: row.buttonColor
            size: ModernButtonSize.Small
            onClicked: row.activated()
        }
    }
}
